/*
 * Reads the events settings and the interest lists from the vault, reporting problems as warnings
 * next to a result that can still be used. read_events_config starts from a default-built config
 * and replaces values key by key, so a file that cannot be read or parsed leaves the defaults
 * standing. Sources are checked one at a time and a bad one is dropped without losing the rest.
 * read_interests takes the same route through a note's frontmatter, ending in empty lists when the
 * note fails.
 */
#include "campus/events_config.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "text/text_forms.hpp"
#include "text/yaml_reader.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::campus {

namespace fs = std::filesystem;

namespace {

// The integer a setting holds: decimal strings (trimmed, signed), integers, numbers with a
// fraction truncated toward zero with saturation, bools as 1 and 0. Nothing for anything else.
std::optional<std::int64_t> setting_int(const YamlValue& v) {
  if (v.is_bool()) return v.as_bool() ? 1 : 0;
  if (v.is_string() || v.is_number()) return coerce_int_value(v);
  // A key written without a value lands here, so it is warned about instead of passing as absent.
  return std::nullopt;
}

// `slot` must hold the default on entry: a bad value leaves it untouched, and the warning quotes
// it as the number in use.
void read_number(const YamlValue& doc, std::string_view key, std::int64_t& slot,
                 std::vector<std::string>& warnings) {
  const YamlValue* v = get_field(doc, key);
  if (v == nullptr) return;
  if (auto n = setting_int(*v)) {
    slot = *n;
    return;
  }
  warnings.push_back(fmt::format("config: bad {} ({}); using {}", key, py_str_yaml(*v), slot));
}

// A field's text form, trimmed; the empty text when absent or without one.
std::string trimmed_text(const YamlValue& entry, std::string_view key) {
  return trim_text(field_text_opt(get_field(entry, key)).value_or(""));
}

// The match is exact and case-sensitive, so "ICS" is an unknown type.
bool is_source_type(std::string_view type) {
  static constexpr std::array<std::string_view, 4> kTypes = {"ics", "localist", "engage", "html"};
  for (std::string_view t : kTypes) {
    if (t == type) return true;
  }
  return false;
}

void read_sources(const YamlValue& doc, EventsConfig& config) {
  const YamlValue* sources = get_field(doc, "sources");
  if (sources == nullptr) return;
  if (!sources->is_sequence()) {
    config.warnings.emplace_back("sources must be a list");
    return;
  }
  for (const YamlValue& entry : sources->as_sequence()) {
    if (!entry.is_mapping()) {
      config.warnings.push_back(fmt::format("bad source entry: {}", py_str_yaml(entry)));
      continue;
    }
    EventSource source{trimmed_text(entry, "name"), trimmed_text(entry, "type"),
                       trimmed_text(entry, "url")};
    // The first failed check decides, so a source gets at most one warning. The name comes first
    // because the later messages use it to say which source is meant.
    if (source.name.empty()) {
      config.warnings.emplace_back("source with no name skipped");
    } else if (!is_source_type(source.type)) {
      config.warnings.push_back(fmt::format("{}: unknown type '{}'", source.name, source.type));
    } else if (source.url.empty()) {
      config.warnings.push_back(fmt::format("{}: no url", source.name));
    } else {
      const YamlValue* enabled = get_field(entry, "enabled");
      // A source without an `enabled` key is kept in the list but switched off.
      source.enabled = enabled != nullptr && py_truthy(*enabled);
      config.sources.push_back(std::move(source));
    }
  }
}

// Strictly the bool true or the integer 1: "true" as a string or 2 do not turn cards on.
bool is_true_or_one(const YamlValue* v) {
  if (v == nullptr) return false;
  if (v->is_bool()) return v->as_bool();
  return v->kind() == YamlValue::Kind::UInt && v->as_uint() == 1;
}

// The debug form of a note error: the variant name and its text quoted, Yaml("...").
std::string note_error_debug(const NoteError& error) {
  // diagnostic_text of a string gives String("...") with the escapes wanted here.
  std::string quoted = diagnostic_text(YamlValue::string(error.detail));
  // Leaves the bracketed part for the kind's name to go in front: a Yaml error with detail x reads
  // Yaml("x").
  quoted.erase(0, std::string_view("String").size());
  switch (error.kind) {
    case NoteError::Kind::Yaml:
      return "Yaml" + quoted;
    case NoteError::Kind::NotAMapping:
      return "NotAMapping";
    case NoteError::Kind::BadField:
      return "BadField" + quoted;
    case NoteError::Kind::UnparseableDate:
      return "UnparseableDate" + quoted;
    case NoteError::Kind::Io:
      return "Io" + quoted;
  }
  return quoted;
}

// A missing key or a value that is not a list gives an empty list without a warning. Items that
// are not strings are turned into text, blank ones are dropped, and order and duplicates are kept.
std::vector<std::string> word_list(const YamlValue& frontmatter, std::string_view key) {
  std::vector<std::string> words;
  const YamlValue* v = get_field(frontmatter, key);
  if (v == nullptr || !v->is_sequence()) return words;
  for (const YamlValue& item : v->as_sequence()) {
    std::string word = trim_text(py_str_yaml(item));
    if (!word.empty()) words.push_back(std::move(word));
  }
  return words;
}

}  // namespace

// Every line about the file names it and what takes its place.
constexpr std::string_view kEventsRel = "config/events.yaml";
constexpr std::string_view kDefaultsApply = "the defaults apply";

EventsConfig read_events_config(const fs::path& vault) {
  EventsConfig config;
  const fs::path path = vault / "config" / "events.yaml";
  // Having no file is a normal setup and gives the defaults silently; testing for it first keeps
  // the read warning for a file that may be there but fails.
  if (vault::path_presence(path).is_absent()) return config;
  auto text = vault::read_note(path);
  if (!text) {
    config.warnings.push_back(fmt::format("config unreadable: {} could not be read ({}), so {}",
                                          kEventsRel, text.error().detail, kDefaultsApply));
    return config;
  }
  auto doc = parse_yaml_document(*text);
  if (!doc) {
    config.warnings.push_back(fmt::format("config unreadable: {} does not read as YAML ({}), so {}",
                                          kEventsRel, doc.error(), kDefaultsApply));
    return config;
  }
  // An empty YAML file reads as null, which means no settings were made and not that the file is
  // broken.
  if (doc->is_null()) return config;
  if (!doc->is_mapping()) {
    config.warnings.push_back(
        fmt::format("config unreadable: {} is not a mapping of keys to values, so {}", kEventsRel,
                    kDefaultsApply));
    return config;
  }

  // An empty text counts as unset, so the default zone stays.
  if (auto zone = field_text_opt(get_field(*doc, "timezone")); zone && !zone->empty()) {
    config.timezone = *zone;
  }
  read_number(*doc, "roster_window_days", config.roster_window_days, config.warnings);
  read_number(*doc, "audit_window_days", config.audit_window_days, config.warnings);
  read_number(*doc, "judge_per_run_cap", config.judge_per_run_cap, config.warnings);
  read_number(*doc, "propose_horizon_days", config.propose_horizon_days, config.warnings);
  read_number(*doc, "urgency_window_days", config.urgency_window_days, config.warnings);
  read_number(*doc, "daily_proposal_target", config.daily_proposal_target, config.warnings);
  read_number(*doc, "daily_proposal_ceiling", config.daily_proposal_ceiling, config.warnings);
  // This has to follow both reads, since setting just one of the two can clash with the other's
  // default. Equal values fail as well: 14 and 14 are refused.
  if (config.urgency_window_days >= config.propose_horizon_days) {
    config.warnings.emplace_back(
        "config: urgency_window_days must be less than propose_horizon_days; using defaults");
    const EventsConfig defaults;
    // Both go back together, because resetting one alone could leave it clashing with the
    // configured other.
    config.propose_horizon_days = defaults.propose_horizon_days;
    config.urgency_window_days = defaults.urgency_window_days;
  }
  read_sources(*doc, config);
  // Assigned in every case, so a missing key turns the cards off whatever the struct's initial
  // value is.
  config.event_cards = is_true_or_one(get_field(*doc, "event_cards"));
  return config;
}

InterestsProfile read_interests(const fs::path& vault) {
  InterestsProfile profile;
  const fs::path path = vault / "profile" / "interests.md";
  if (vault::path_presence(path).is_absent()) return profile;
  auto text = vault::read_note(path);
  if (!text) {
    profile.warnings.push_back(fmt::format("interests unreadable: {}", text.error().detail));
    return profile;
  }
  auto note = vault::parse_note(*text);
  if (!note) {
    // This case has its own plain wording; the other kinds go through note_error_debug, which adds
    // the detail.
    if (note.error().kind == NoteError::Kind::NotAMapping) {
      profile.warnings.emplace_back("interests unreadable: not a mapping");
    } else {
      profile.warnings.push_back(
          fmt::format("interests unreadable: {}", note_error_debug(note.error())));
    }
    return profile;
  }
  // The four lists are read independently, so a missing one leaves the others intact, and a word
  // found in two lists stays in both.
  profile.strong = word_list(note->frontmatter, "strong");
  profile.mild = word_list(note->frontmatter, "mild");
  profile.never = word_list(note->frontmatter, "never");
  profile.clubs = word_list(note->frontmatter, "clubs");
  return profile;
}

}  // namespace brisol::campus
