/*
 * Reads what an amend card proposes, brings the values into comparable and written forms, and
 * works out which note the card may reach. Card data arrives as parsed YAML, and a missing or
 * misshapen part gives an empty result, a fallback text or an error value. Target checks share one
 * route: text to path, path to real path, then a comparison with the permitted folders. The
 * searches for archived targets and open cards load notes through the vault, and the closing
 * functions judge urgency and word a due move. Nothing is remembered here between calls.
 */
#include "approvals/amendments.hpp"

#include <fmt/format.h>

#include <set>

#include "approvals/cards.hpp"
#include "notes/judge_once.hpp"
#include "platform/path_text.hpp"
#include "text/civil.hpp"
#include "text/text_forms.hpp"
#include "vault/vault.hpp"

namespace brisol::approvals {

namespace fs = std::filesystem;

namespace {

// Whether `inner`'s components begin with all of `root`'s (both already absolute).
bool has_prefix(const fs::path& inner, const fs::path& root) {
  auto i = inner.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++i) {
    if (r->empty()) continue;  // a trailing separator adds an empty component
    // Whole components are compared, not characters, so "archived/y.md" does not count as lying in
    // "archive". A path that runs out before the root does is outside it.
    if (i == inner.end() || *i != *r) return false;
  }
  // Equal paths pass as well, so a folder counts as lying inside itself.
  return true;
}

// The target text joined onto the vault (an absolute target stands for itself) as a real path.
std::optional<fs::path> real_target(const fs::path& vault, const YamlValue* target) {
  if (target == nullptr || !target->is_string() || target->as_string().empty()) {
    return std::nullopt;
  }
  const fs::path given = platform::path_from_utf8(target->as_string());
  // Containment is judged on this resolved form, so ".." parts must be gone before has_prefix sees
  // the path.
  return vault::resolve_real_path(given.is_absolute() ? given : vault / given);
}

// Mapping keys need not be text in YAML: a key written as 3 becomes "3", so callers can compare
// and print field names as strings.
std::string key_text(const YamlValue& key) {
  if (auto text = field_text(key)) return *text;
  return py_str_yaml(key);
}

bool is_quoted_field(std::string_view field) {
  return field == "status" || field == "importance_reason" || field == "title";
}

}  // namespace

std::expected<std::pair<YamlMapping, YamlSequence>, std::string> read_amend_changes(
    const YamlValue& card) {
  std::pair<YamlMapping, YamlSequence> out;
  const YamlValue* changes = get_field(card, "changes");
  // Truthiness is tested before shape, so an empty value of the wrong kind, such as `append: ''`,
  // counts as absent and not as an error.
  if (changes != nullptr && py_truthy(*changes)) {
    if (!changes->is_mapping()) return std::unexpected(std::string(kAmendChangesError));
    out.first = changes->as_mapping();
  }
  const YamlValue* append = get_field(card, "append");
  if (append != nullptr && py_truthy(*append)) {
    if (!append->is_sequence()) return std::unexpected(std::string(kAmendChangesError));
    out.second = append->as_sequence();
  }
  return out;
}

bool is_amendable_field(std::string_view field, std::string_view created_by) {
  for (std::string_view f : AMENDABLE_FIELDS) {
    if (f == field) return true;
  }
  return field == "title" && created_by == "blackboard";
}

TypedFieldValue typed_field_value(std::string_view field, const YamlValue* value) {
  if (value == nullptr || value->is_null()) return std::monostate{};
  // Booleans leave before any text conversion; otherwise `true` and the quoted text 'true' would
  // compare as equal.
  if (value->is_bool()) return value->as_bool();
  if (field == "due") {
    const YamlValue text = YamlValue::string(trim_text(normalize_timestamp_text(*value)));
    // Both the parse and the value inside it must be present. A due text that gives no date falls
    // through and is compared as trimmed text.
    if (auto parsed = parse_note_datetime(&text); parsed && *parsed) return **parsed;
  }
  // Numbers go through text too, so 2 and '2.0' both become 2.0 for effort_hours. A text that does
  // not convert stays a string.
  const std::string trimmed = trim_text(py_str_yaml(*value));
  if (field == "effort_hours" || field == "slice_hours") {
    if (auto f = coerce_float_value(YamlValue::string(trimmed))) return *f;
  }
  if (field == "importance") {
    if (auto i = coerce_int_value(YamlValue::string(trimmed))) return *i;
  }
  // Strips one outer pair, so `"done"` equals `done`. The size check keeps a lone quote from
  // matching as both front and back, which would make size() - 2 wrap round. Date and number
  // fields keep their quotes.
  if (field != "due" && field != "effort_hours" && field != "slice_hours" &&
      field != "importance" && trimmed.size() >= 2 && trimmed.front() == '"' &&
      trimmed.back() == '"') {
    return trimmed.substr(1, trimmed.size() - 2);
  }
  return trimmed;
}

// Variants of different alternatives are unequal whatever they hold: the number 3.0 differs from
// the text "3". Both sides should therefore come from typed_field_value with the same field.
bool typed_values_differ(const TypedFieldValue& a, const TypedFieldValue& b) { return !(a == b); }

std::string render_amend_value(std::string_view field, const YamlValue* value) {
  // A null value would otherwise be written as its diagnostic text, which reads back as text.
  if (value == nullptr || value->is_null()) return "null";
  const std::string text = normalize_timestamp_text(*value);
  if (!is_quoted_field(field)) return text;
  std::string out = "\"";
  for (char c : text) {
    // Backslashes need escaping as well as quotes: a text ending in a backslash would otherwise
    // escape the closing quote. `Say "hi"` is written as `"Say \"hi\""`.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::vector<std::pair<std::string, std::string>> next_rendered_change(const YamlMapping& changes) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, change] : changes) {
    const std::string field = key_text(key);
    // A change that is not a mapping, or has no `to`, still gives a pair, with "null" as its
    // value, so the result has one pair per entry.
    const YamlValue* to = change.is_mapping() ? get_field(change, "to") : nullptr;
    out.emplace_back(field, render_amend_value(field, to));
  }
  return out;
}

// Null and the text "None" give the same result, so this form cannot tell them apart.
std::string collapsed_text_or_none(const YamlValue* value) {
  if (value == nullptr || value->is_null()) return "None";
  return collapse_whitespace(normalize_timestamp_string(py_str_yaml(*value)));
}

bool is_plain_relative_path(std::string_view text) {
  if (text.empty() || text.front() == '/' || text.find('\\') != std::string_view::npos) {
    return false;
  }
  // Only a single ASCII letter before the colon is a drive, so "C:tasks/a.md" is refused even
  // without a slash. Parts such as ".." pass here and are left to the real path comparison.
  const bool drive = text.size() >= 2 && text[1] == ':' &&
                     ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
  return !drive;
}

std::optional<fs::path> resolve_amend_target(const fs::path& vault, const YamlValue* target) {
  // The raw text is checked before it becomes a path, because the local platform may read a
  // backslash or a drive letter differently from the desktop that wrote the card.
  if (target == nullptr || !target->is_string() || !is_plain_relative_path(target->as_string())) {
    return std::nullopt;
  }
  const auto real = real_target(vault, target);
  if (!real) return std::nullopt;
  for (std::string_view root : {"tasks", "courses"}) {
    // The root is resolved like the target, so both are in the same form. "tasks/../courses/x.md"
    // passes under courses, while "tasks/../x.md" matches neither root.
    if (has_prefix(*real, vault::resolve_real_path(vault / root))) return real;
  }
  return std::nullopt;
}

std::optional<fs::path> resolve_archive_target(const fs::path& vault, const YamlValue* target) {
  const auto real = real_target(vault, target);
  if (!real || !path_in_archive(vault, *real)) return std::nullopt;
  return real;
}

bool path_in_archive(const fs::path& vault, const fs::path& path) {
  // Canonical first: "archive/../../x.md" has the archive's components as a lexical prefix.
  return has_prefix(vault::resolve_real_path(path),
                    vault::resolve_real_path(vault::resolve_real_path(vault) / "archive"));
}

bool is_mail_due_only_card(const YamlValue& card) {
  if (card_field_text(card, "created_by") != "mail") return false;
  auto changes = read_amend_changes(card);
  // Requiring exactly one change also makes front() valid on the next line. Changes that cannot be
  // read mean the card does not qualify.
  if (!changes || !changes->second.empty() || changes->first.size() != 1) return false;
  return key_text(changes->first.front().first) == "due";
}

std::optional<fs::path> find_archived_past_target(const fs::path& vault, const YamlValue& card) {
  // The card's own fields are tested first, so other cards cost no path lookup or note read.
  if (!is_mail_due_only_card(card)) return std::nullopt;
  const auto path = resolve_archive_target(vault, get_field(card, "target"));
  if (!path) return std::nullopt;
  const auto note = load_note_at(*path);
  if (!note) return std::nullopt;
  // Both fields must match: a note archived for another reason, such as "done", is not returned.
  if (card_field_text(note->frontmatter, "status") != "archived" ||
      card_field_text(note->frontmatter, "archived_reason") != "imported-past") {
    return std::nullopt;
  }
  return path;
}

// The caller gets its own copy of the note.
std::optional<Note> load_note_at(const fs::path& path) {
  auto note = vault::load_any_note_shared(path);
  if (!note) return std::nullopt;
  return *note;
}

std::optional<fs::path> find_open_amendment(const fs::path& vault, std::string_view target,
                                            std::string_view field) {
  const std::set<std::string> fields{std::string(field)};
  // Pending cards are looked for first, so one wins over a snoozed card wherever it stands in the
  // folder listing. The loop below therefore accepts only snoozed cards, and the first match is
  // returned.
  if (auto pending = notes::find_pending_amendment(vault, target, fields)) return pending;
  const auto paths = vault::list_note_paths_shared(vault / kApprovalsFolder);
  for (const fs::path& path : *paths) {
    const auto card = vault::load_any_note_shared(path);
    if (!card) continue;
    const YamlValue& fm = card->frontmatter;
    if (get_field_text(fm, "type") != "approval" || get_field_text(fm, "kind") != "amend" ||
        get_field_text(fm, "status") != "snoozed" || get_field_text(fm, "target") != target) {
      continue;
    }
    const YamlValue* changes = get_field(fm, "changes");
    if (changes == nullptr || !changes->is_mapping()) continue;
    const std::vector<std::string> keys = list_mapping_keys(*changes);
    // The key sets must be equal: a card changing both `due` and `status` is no match for `due`
    // alone.
    if (std::set<std::string>(keys.begin(), keys.end()) == fields) return path;
  }
  return std::nullopt;
}

std::string amendment_urgency_effect(const YamlValue& card) {
  const YamlValue* changes = get_field(card, "changes");
  if (changes != nullptr && py_truthy(*changes) && changes->is_mapping()) {
    const YamlValue* due = get_field(*changes, "due");
    if (due != nullptr && due->is_mapping()) {
      const auto from = parse_field_date_time(get_field(*due, "from"));
      const auto to = parse_field_date_time(get_field(*due, "to"));
      // The time of day counts, so 10:00 to 09:00 on one date is an increase. A later date decides
      // nothing and falls through to the checks below, as does a date that cannot be read.
      if (from && to && *to < *from) return "increases";
    }
    const YamlValue* status = get_field(*changes, "status");
    if (status != nullptr && status->is_mapping()) {
      const YamlValue* to = get_field(*status, "to");
      // A missing `to` reads as "None", which cannot equal "active".
      if (trim_text(to ? py_str_yaml(*to) : "None") == "active") return "increases";
    }
  }
  const std::string urgency = card_field_text(card, "urgency");
  // The word must match exactly: "Increases" with a capital ends as "neutral".
  if (urgency == "increases" || urgency == "decreases" || urgency == "neutral") return urgency;
  return "neutral";
}

std::string describe_due_move(const CivilDateTime& from, const CivilDateTime& to) {
  std::string from_text = format_month_slash_day(from.date);
  std::string to_text = format_month_slash_day(to.date);
  // Both sides get the year or neither does: "12/30/2024 → 1/2/2025".
  if (from.date.year() != to.date.year()) {
    from_text += fmt::format("/{}", static_cast<int>(from.date.year()));
    to_text += fmt::format("/{}", static_cast<int>(to.date.year()));
  }
  // The count is positive when `to` is the earlier date: 3/8 to 3/5 gives 3 and reads "EARLIER".
  const std::int64_t days = days_between(from.date, to.date);
  const std::int64_t magnitude = days < 0 ? -days : days;
  // Clock times appear only for moves of a day or less, where the dates alone say little or, on
  // the same day, nothing.
  if (magnitude <= 1) {
    from_text += ' ';
    from_text += clock_text(from.time);
    to_text += ' ';
    to_text += clock_text(to.time);
  }
  // Calendar dates are counted, not hours: 3/6 09:00 to 3/5 17:00 is sixteen hours but reads "1
  // day EARLIER".
  if (days != 0) {
    return fmt::format("{} → {} ({} {} {})", from_text, to_text, magnitude,
                       magnitude == 1 ? "day" : "days", days > 0 ? "EARLIER" : "later");
  }
  if (to < from) return fmt::format("{} → {} (EARLIER same day)", from_text, to_text);
  if (to == from) return fmt::format("{} → {} (no change)", from_text, to_text);
  return fmt::format("{} → {} (later same day)", from_text, to_text);
}

}  // namespace brisol::approvals
