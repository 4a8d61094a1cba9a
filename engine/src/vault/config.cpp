/*
 * Turns the vault's YAML settings into typed values and gathers the source_uid values of its
 * notes. The settings readers share one path: get the text, parse it, then check key by key,
 * leaving a default wherever a value does not pass. config/ingest.yaml is read in two manners:
 * read_ingest_config reports what went wrong, while the time zone and calendar readers fall back
 * without a word. The two uid scans differ in the folders they visit and in how they treat
 * approval cards. No state is kept here between calls.
 */
#include "vault/config.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "platform/platform.hpp"
#include "text/dates.hpp"
#include "text/text_forms.hpp"
#include "text/utf8.hpp"
#include "text/yaml_reader.hpp"
#include "text/zone_time.hpp"
#include "vault/file_bytes.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::vault {

namespace fs = std::filesystem;

namespace {

// The name shown in messages, with a forward slash on any platform; ingest_path builds the path
// that is opened.
constexpr std::string_view kIngestRel = "config/ingest.yaml";

fs::path ingest_path(const fs::path& vault) { return vault / "config" / "ingest.yaml"; }

// Lowers only a leading ASCII capital, so that a system text reads on inside a sentence:
// "Permission denied" becomes "permission denied".
std::string lower_first(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// The file's bytes, or the lower-case system error text.
std::expected<std::string, std::string> read_bytes(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected(lower_first(bytes.error().message()));
  return std::move(*bytes);
}

// The decoder's description of the first malformed sequence, or nothing for valid UTF-8.
std::optional<std::string> utf8_error(std::string_view s) {
  // i stands at the start of a sequence on every round, so the reported index is the byte offset
  // where the bad one begins. With two ASCII letters ahead of it, that is index 2.
  std::size_t i = 0;
  while (i < s.size()) {
    const Utf8Sequence seq = utf8_sequence_at(s, i);
    if (!seq.valid) {
      if (seq.truncated) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      return fmt::format("invalid utf-8 sequence of {} bytes from index {}", seq.size, i);
    }
    i += seq.size;
  }
  return std::nullopt;
}

// Mapping entries of `recurring` that pass the checks, in order.
std::optional<RecurringBlock> recurring_block(const YamlValue& entry) {
  // A bad name or bad hours drops the whole block; nothing in days can.
  if (!entry.is_mapping()) return std::nullopt;
  const YamlValue* name = get_field(entry, "name");
  if (name == nullptr || !(name->is_string() || name->is_number())) return std::nullopt;
  const YamlValue* hours = get_field(entry, "hours");
  if (hours == nullptr) return std::nullopt;
  const auto h = coerce_float_value(*hours);
  // NaN is a valid float to the conversion, so it needs its own test. Kept, it would also make the
  // block unequal to itself under the defaulted comparison.
  if (!h || std::isnan(*h)) return std::nullopt;

  RecurringBlock block;
  block.name = field_text(*name).value_or("");
  block.hours = *h;
  const YamlValue* days = get_field(entry, "days");
  // Monday to Friday stand in when days is missing, empty or not a list. A list with items is
  // taken at its word: if none of them is a text or a number, days stays empty and the default
  // does not step in.
  if (days != nullptr && days->is_sequence() && !days->as_sequence().empty()) {
    for (const auto& day : days->as_sequence()) {
      if (day.is_number()) {
        block.days.push_back(field_text(day).value_or(""));
      } else if (day.is_string()) {
        block.days.push_back(ascii_lower(day.as_string()));
      }
    }
  } else {
    block.days = {"mon", "tue", "wed", "thu", "fri"};
  }
  return block;
}

// Negative and NaN give 0, fractions are truncated, values at or above 2^63 saturate.
std::int64_t budget_count(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  // The bound is written as 2^63 because a double holds it exactly, which it cannot do for the
  // largest int64. The test must come before the cast, since converting an out-of-range double is
  // undefined behaviour.
  if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(v);
}

}  // namespace

std::expected<IngestConfig, std::string> read_ingest_config(const fs::path& vault) {
  const fs::path path = ingest_path(vault);
  IngestConfig config;
  // Only plain absence is silent. Any other state of the path goes on to the read, which supplies
  // the reason for the warning.
  if (path_presence(path).is_absent()) return config;
  // Each line names the file and what takes its place: the vault's zone falls back with it.
  constexpr std::string_view kFallback =
      "this computer's zone applies and nothing else in it is used";
  auto bytes = read_bytes(path);
  if (!bytes) {
    config.warnings.push_back(fmt::format("config unreadable: {} could not be read ({}), so {}",
                                          kIngestRel, bytes.error(), kFallback));
    return config;
  }
  // Checked on the raw bytes, before newlines are normalized, so the index in the message counts
  // bytes of the file itself.
  if (auto bad = utf8_error(*bytes)) {
    return std::unexpected(
        fmt::format("{} is not UTF-8 text ({}), so {}", kIngestRel, *bad, kFallback));
  }
  auto doc = parse_yaml_document(normalize_newlines(*bytes));
  if (!doc) {
    config.warnings.push_back(fmt::format("config unreadable: {} does not read as YAML ({}), so {}",
                                          kIngestRel, doc.error(), kFallback));
    return config;
  }
  // For any other document the mapping stays the empty one it started as, so callers can look up
  // keys without testing first.
  if (doc->is_mapping()) config.mapping = std::move(*doc);
  return config;
}

// Every failure ends in an empty mapping, so a lookup in the result finds no key and the caller's
// own default applies.
YamlValue read_yaml_mapping(const fs::path& path) {
  auto text = read_note(path);
  if (!text) return YamlValue::mapping();
  auto doc = parse_yaml_document(*text);
  if (!doc || !doc->is_mapping()) return YamlValue::mapping();
  return std::move(*doc);
}

const date::time_zone* vault_time_zone(const fs::path& vault) {
  const YamlValue doc = read_yaml_mapping(ingest_path(vault));
  if (auto name = get_field_text(doc, "timezone")) {
    // A name that matches no zone falls through to the system zone, just like a missing key.
    if (const auto* zone = find_time_zone(*name)) return zone;
  }
  return system_time_zone();
}

DateLocalTime<std::chrono::system_clock::duration> now_in_vault_tz(const fs::path& vault) {
  // The instant comes from the platform layer and not straight from the system clock, so whatever
  // platform is current decides what "now" is.
  return local_time_in(vault_time_zone(vault), platform::current().now());
}

// The name is not looked up, so a text that names no zone is returned as well.
std::optional<std::string> read_ingest_timezone_name(const fs::path& vault) {
  const YamlValue doc = read_yaml_mapping(ingest_path(vault));
  auto name = get_field_text(doc, "timezone");
  if (!name) return std::nullopt;
  std::string trimmed = trim_text(*name);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::expected<std::optional<std::vector<YamlValue>>, std::string> parse_calendars_value(
    const YamlValue& document) {
  const YamlValue* value = get_field(document, "calendars");
  // An empty list, an empty text, 0 and false count as absent, which is a success holding an empty
  // optional. The error below is left for truthy values that have no items, such as true or 5.
  if (value == nullptr || !py_truthy(*value)) return std::optional<std::vector<YamlValue>>{};
  std::vector<YamlValue> items;
  switch (value->kind()) {
    case YamlValue::Kind::Sequence:
      items = value->as_sequence();
      break;
    case YamlValue::Kind::Mapping:
      for (const auto& [key, _] : value->as_mapping()) items.push_back(key);
      break;
    case YamlValue::Kind::String: {
      // One string per character (code point); the reader only yields valid UTF-8.
      const std::string& s = value->as_string();
      std::size_t i = 0;
      while (i < s.size()) {
        // Steps by whole sequences, so "aé" gives two items, of one and two bytes.
        const std::size_t n = decode_utf8_at(s, i).size;
        items.push_back(YamlValue::string(s.substr(i, n)));
        i += n;
      }
      break;
    }
    default:
      return std::unexpected(fmt::format(
          "calendar: bad calendars value ('{}' object is not iterable)", py_type_name(*value)));
  }
  return std::optional<std::vector<YamlValue>>(std::move(items));
}

std::vector<CalendarConfig> read_calendar_configs(const fs::path& vault) {
  auto text = read_note(ingest_path(vault));
  if (!text) return {};
  auto doc = parse_yaml_document(*text);
  if (!doc) return {};
  auto entries = parse_calendars_value(*doc);
  // The order matters: the inner optional may be read only once the outer result is known to hold
  // a value.
  if (!entries || !*entries) return {};
  std::vector<CalendarConfig> out;
  for (const auto& entry : **entries) {
    // A string value was split into characters, none of which is a mapping, so it ends in an empty
    // list.
    if (entry.is_mapping()) out.push_back(read_calendar_entry(entry));
  }
  return out;
}

CalendarConfig read_calendar_entry(const YamlValue& entry) {
  CalendarConfig c;
  const YamlValue* name = get_field(entry, "name");
  // The name is kept as written, blanks at its ends included; only the address below is trimmed.
  c.name = name != nullptr && name->is_string() && !name->as_string().empty() ? name->as_string()
                                                                              : "calendar";
  const YamlValue* url = get_field(entry, "ics_url");
  if (url != nullptr && url->is_string()) c.ics_url = trim_text(url->as_string());
  return c;
}

std::optional<std::pair<std::string, std::string>> next_text_pair(const YamlMapping& mapping,
                                                                  std::size_t& cursor) {
  while (cursor < mapping.size()) {
    // The cursor moves on before the entry is judged, so a skipped entry is not met again. For {a:
    // 1, b: x} the first call returns b and x and leaves the cursor at 2, and the second returns
    // nothing. The mapping must not change between calls.
    const auto& [key, value] = mapping[cursor++];
    if (key.is_string() && value.is_string()) {
      return std::pair<std::string, std::string>(key.as_string(), value.as_string());
    }
  }
  return std::nullopt;
}

PlanningConfig read_planning_config(const fs::path& path) {
  PlanningConfig config;
  auto text = read_note(path);
  if (!text) return config;
  auto parsed = parse_yaml_document(*text);
  // A parse error and a document of another kind both become an empty mapping, so the lookups
  // below need no separate path.
  const YamlValue doc = parsed && parsed->is_mapping() ? std::move(*parsed) : YamlValue::mapping();

  if (const YamlValue* recurring = get_field(doc, "recurring");
      recurring != nullptr && recurring->is_sequence()) {
    for (const auto& entry : recurring->as_sequence()) {
      if (auto block = recurring_block(entry)) config.recurring.push_back(std::move(*block));
    }
  }
  // Each number is replaced only when its key converts to a float; otherwise the default from
  // PlanningConfig stays.
  if (auto v = value_as_float(get_field(doc, "daily_effort_budget"))) {
    config.daily_effort_budget = *v;
  }
  if (auto v = value_as_float(get_field(doc, "slice_hours"))) config.slice_hours = *v;
  if (auto v = value_as_float(get_field(doc, "daily_approval_budget"))) {
    // Only this budget is a whole number: 12.7 becomes 12 and -3 becomes 0, while the two values
    // above are stored as they come.
    config.daily_approval_budget = budget_count(*v);
  }
  return config;
}

std::set<std::string> collect_source_uids(const fs::path& vault) {
  std::set<std::string> uids;
  // One set serves all three folders, so a uid found in both tasks/ and archive/ is held once.
  for (const char* folder : {"commitments", "tasks", "archive"}) {
    for (const auto& path : list_note_paths(vault / folder)) {
      auto text = read_note(path);
      if (!text) continue;
      auto note = parse_note(*text);
      if (!note) continue;
      // archive/ is visited by card_source_uids too and can hold cards beside other notes, so
      // cards are told apart by their type and not by their folder.
      if (field_text_trimmed(note->frontmatter, "type") == "approval") continue;
      std::string uid = field_text_trimmed(note->frontmatter, "source_uid");
      if (!uid.empty()) uids.insert(std::move(uid));
    }
  }
  return uids;
}

std::set<std::string> card_source_uids(const fs::path& vault) {
  std::set<std::string> uids;
  for (const char* folder : {"approvals", "archive"}) {
    const auto paths = list_note_paths_shared(vault / folder);
    for (const fs::path& path : *paths) {
      const auto note = load_any_note_shared(path);
      if (!note) continue;
      // There is no test of the type here, so the uid of an archived task appears in this set and
      // in that of collect_source_uids.
      std::string uid = field_py_text(note->frontmatter, "source_uid");
      if (!uid.empty()) uids.insert(std::move(uid));
    }
  }
  return uids;
}

}  // namespace brisol::vault
