/*
 * Finds mistakes in the vault's configuration files and words each as one line saying what was
 * expected, what was found and what applies instead. read_config_to_check loads a file and yields
 * its mapping or a mistake about the file as a whole; check_planning_config then goes through the
 * keys of config/planning.yaml and collects the texts in order. The tests and the stated fallbacks
 * follow read_planning_config, so a change to its rules or defaults has to be made here as well,
 * or the messages will describe something that does not happen.
 */
#include "vault/config_check.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>
#include <system_error>

#include "text/civil.hpp"
#include "text/text_forms.hpp"
#include "text/utf8.hpp"
#include "text/yaml_reader.hpp"
#include "vault/file_bytes.hpp"
#include "vault/note.hpp"

namespace brisol::vault {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPlanning = "config/planning.yaml";

// A found text is shown on one line and never at length.
constexpr std::size_t kFoundLimit = 60;

// The texts of a recurring block's `days` that name no weekday (the reader lower-cases them).
std::vector<std::string> unknown_days(const YamlValue& days) {
  std::vector<std::string> bad;
  for (const YamlValue& day : days.as_sequence()) {
    // Only texts can name a weekday, so an item such as null or a nested list is reported too.
    if (day.is_string() && weekday_key_index(ascii_lower(day.as_string()))) continue;
    bad.push_back(found_text(day));
  }
  return bad;
}

// Mirrors the checks of recurring_block. An entry that is no mapping has no keys to look at and
// ends the check at once. The later checks do not return early, so a block without both name and
// hours yields two messages in one run.
void check_recurring_entry(const YamlValue& entry, std::size_t index,
                           std::vector<std::string>& out) {
  const std::string key = "recurring, " + entry_key(entry, index);
  if (!entry.is_mapping()) {
    out.push_back(config_mistake(kPlanning, key, "a block with name, days and hours",
                                 found_text(entry), "it is skipped"));
    return;
  }
  const YamlValue* name = get_field(entry, "name");
  if (name == nullptr || !(name->is_string() || name->is_number())) {
    out.push_back(config_mistake(kPlanning, key + ", name", "a text",
                                 name ? found_text(*name) : "nothing", "the block is skipped"));
  }
  const YamlValue* hours = get_field(entry, "hours");
  const auto h = hours ? coerce_float_value(*hours) : std::nullopt;
  if (!h || std::isnan(*h)) {
    out.push_back(config_mistake(kPlanning, key + ", hours", "a number of hours",
                                 hours ? found_text(*hours) : "nothing", "the block is skipped"));
  }
  // A missing or null days is no mistake, since the weekdays apply by default. An empty list
  // passes as well: it has no unknown item to report.
  if (const YamlValue* days = set_field(entry, "days")) {
    if (!days->is_sequence()) {
      out.push_back(config_mistake(kPlanning, key + ", days",
                                   "a list of weekdays such as [mon, wed]", found_text(*days),
                                   "mon, tue, wed, thu and fri apply"));
    } else if (auto bad = unknown_days(*days); !bad.empty()) {
      // All unknown days of a block share one message: [mon, foo, bar] is reported as found "foo,
      // bar".
      out.push_back(config_mistake(kPlanning, key + ", days", kWeekdayKeysText,
                                   fmt::format("{}", fmt::join(bad, ", ")),
                                   "the block skips them"));
    }
  }
}

void check_number(const YamlValue& doc, std::string_view key, std::string_view expected,
                  std::string_view fallback, std::vector<std::string>& out) {
  const YamlValue* value = set_field(doc, key);
  // Silent both for a key that is not set and for one that converts to a number; only a set value
  // that does not convert is reported.
  if (value == nullptr || value_as_float(value)) return;
  out.push_back(config_mistake(kPlanning, key, expected, found_text(*value),
                               fmt::format("{} applies", fallback)));
}

}  // namespace

// A result with neither mapping nor mistake means there is nothing to check. unreadable is set
// when reading, decoding or parsing fails, but not for a document that parses and is merely no
// mapping.
ConfigToCheck read_config_to_check(const fs::path& vault, std::string_view name,
                                   std::string_view applies) {
  const std::string rel = fmt::format("config/{}", name);
  ConfigToCheck out;
  auto bytes = read_file_bytes(vault / "config" / std::string(name));
  if (!bytes) {
    // Only a file that does not exist is passed over. Other errors, such as a refused permission,
    // are reported with the system's own text.
    if (bytes.error() == std::errc::no_such_file_or_directory) return out;
    out.unreadable = true;
    out.mistake =
        fmt::format("{} could not be read ({}), so {}", rel, bytes.error().message(), applies);
    return out;
  }
  if (!is_valid_utf8(*bytes)) {
    out.unreadable = true;
    out.mistake = fmt::format("{} is not UTF-8 text, so {}", rel, applies);
    return out;
  }
  auto doc = parse_yaml_document(normalize_newlines(*bytes));
  if (!doc) {
    out.unreadable = true;
    out.mistake = fmt::format("{} does not read as YAML ({}), so {}", rel, doc.error(), applies);
    return out;
  }
  // A null document sets no key, so it is treated like a missing file.
  if (doc->is_null()) return out;
  if (!doc->is_mapping()) {
    out.mistake = fmt::format("{} is not a mapping of keys to values, so {}", rel, applies);
    return out;
  }
  out.mapping = std::move(*doc);
  return out;
}

// The last argument has to read on after "so". A second block without hours gives
// "config/planning.yaml: recurring, entry 2, hours: expected a number of hours, found nothing, so
// the block is skipped".
std::string config_mistake(std::string_view rel, std::string_view key, std::string_view expected,
                           std::string_view found, std::string_view applies) {
  return fmt::format("{}: {}: expected {}, found {}, so {}", rel, key, expected, found, applies);
}

std::string found_text(const YamlValue& value) {
  switch (value.kind()) {
    case YamlValue::Kind::Null:
      return "nothing";
    case YamlValue::Kind::Sequence:
      return "a list";
    case YamlValue::Kind::Mapping:
      return "a mapping";
    default:
      break;
  }
  // Lists, mappings and null have returned by now, so only scalars get here. Those without a text
  // from field_text are written by py_str_yaml.
  const std::string text = clean_output_line(field_text(value).value_or(py_str_yaml(value)));
  // Blanks at either end are what is wrong with some values: they are shown.
  if (text.empty() || trim_text(text) != text) return brisol::quoted(text);
  return collapse_and_truncate(text, kFoundLimit);
}

// The value must be a sequence. Nested values are named and not opened, so [mon, [a, b]] is shown
// as "[mon, a list]".
std::string found_list_text(const YamlValue& list) {
  std::vector<std::string> items;
  for (const YamlValue& item : list.as_sequence()) items.push_back(found_text(item));
  return fmt::format("[{}]", fmt::join(items, ", "));
}

std::string entry_key(const YamlValue& entry, std::size_t index) {
  // Indexes start at 0 and people count from 1: index 0 with the name Gym gives "entry 1 (Gym)".
  std::string key = fmt::format("entry {}", index + 1);
  if (entry.is_mapping()) {
    if (auto name = get_field_text(entry, "name"); name && !name->empty()) {
      key += fmt::format(" ({})", collapse_and_truncate(clean_output_line(*name), kFoundLimit));
    }
  }
  return key;
}

// A key with nothing after it counts as not set, so it draws no complaint. Callers need to test
// only for nullptr and never meet a null value.
const YamlValue* set_field(const YamlValue& mapping, std::string_view key) {
  const YamlValue* value = get_field(mapping, key);
  return value != nullptr && !value->is_null() ? value : nullptr;
}

std::vector<std::string> check_planning_config(const fs::path& vault) {
  ConfigToCheck file = read_config_to_check(vault, "planning.yaml");
  std::vector<std::string> out;
  if (file.mistake) out.push_back(*file.mistake);
  // Without a mapping the result is the file's own mistake or, for a missing or null document, an
  // empty list.
  if (!file.mapping) return out;
  // doc refers into file, which therefore has to stay alive until the last check is done.
  const YamlValue& doc = *file.mapping;
  if (const YamlValue* recurring = set_field(doc, "recurring")) {
    if (!recurring->is_sequence()) {
      out.push_back(config_mistake(kPlanning, "recurring",
                                   "a list of blocks with name, days and hours",
                                   found_text(*recurring), "no recurring block applies"));
    } else {
      const YamlSequence& entries = recurring->as_sequence();
      for (std::size_t i = 0; i < entries.size(); ++i) check_recurring_entry(entries[i], i, out);
    }
  }
  // The fallback texts repeat the defaults of PlanningConfig (4.0, 2.0 and 15) by hand and are not
  // derived from them.
  check_number(doc, "daily_effort_budget", "a number of hours", "4", out);
  check_number(doc, "slice_hours", "a number of hours", "2", out);
  check_number(doc, "daily_approval_budget", "a number of cards", "15", out);
  return out;
}

}  // namespace brisol::vault
