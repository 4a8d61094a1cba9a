/*
 * Turns YAML values into MeetsEntry values and renders those as JSON or as a one-line summary.
 * parse_meets_entry is the single reader of an entry and leans on parse_weekday_key and
 * parse_hhmm; parse_meets_field and parse_meets_lenient both loop over it and differ in what a
 * failure does. A failed entry carries the texts it was given, so the strict reader can quote them
 * in its message. The output side trusts the order and uniqueness the reader has set up, except
 * that the summary sorts the days again for itself. Nothing is shared between calls.
 */
#include "calendar/meets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "text/json_value.hpp"
#include "text/text_forms.hpp"
#include "vault/note.hpp"

namespace brisol::calendar {

namespace {

using std::chrono::duration_cast;
using std::chrono::hours;
using std::chrono::minutes;

// True for an empty text as well, so parse_hhmm checks the lengths itself. Digits of other scripts
// fail, because their UTF-8 bytes lie outside '0'..'9'.
bool all_ascii_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A value's text for a message: its text, a list's element texts joined by ", ", else "?".
std::string message_text(const YamlValue* value) {
  if (value == nullptr) return "?";
  // An empty list joins to an empty text, not "?", so a message can tell `days: []` from a missing
  // key.
  if (value->is_sequence()) {
    std::vector<std::string> parts;
    for (const auto& item : value->as_sequence()) parts.push_back(field_text(item).value_or("?"));
    return fmt::format("{}", fmt::join(parts, ", "));
  }
  return field_text(*value).value_or("?");
}

// A missing value, a value without text and a bad clock all end as nothing; the caller goes back
// to the raw value when it needs words for the message.
std::optional<TimeOfDay> field_hhmm(const YamlValue* value) {
  if (value == nullptr) return std::nullopt;
  const auto text = field_text(*value);
  return text ? parse_hhmm(*text) : std::nullopt;
}

int hour_of(TimeOfDay t) { return static_cast<int>(duration_cast<hours>(t).count()); }
// The count is in whole minutes since midnight, so the hours are taken off: 10:15 is 615, and 615
// % 60 is 15.
int minute_of(TimeOfDay t) { return static_cast<int>(duration_cast<minutes>(t).count() % 60); }

std::string two_digit_clock(TimeOfDay t) {
  return fmt::format("{:02}:{:02}", hour_of(t), minute_of(t));
}

// "Mon–Wed/Fri": runs of three or more consecutive days as first–last, shorter runs day by day.
std::string summarize_days(const std::vector<std::string>& days) {
  std::vector<int> indices;
  for (const auto& day : days) {
    // A text that is not a weekday key is left out of the summary without notice.
    if (const auto index = weekday_key_index(day)) indices.push_back(*index);
  }
  // Sorting has to come first: std::unique drops only neighbouring duplicates, and the run search
  // below needs ascending, distinct indices.
  std::stable_sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  std::vector<std::string> parts;
  // The loop has no step of its own; i jumps past the run just written. For 0, 1, 2, 4 the first
  // run ends at j = 2 and gives "Mon–Wed", then i = 3 gives "Fri".
  for (std::size_t i = 0; i < indices.size();) {
    std::size_t j = i;
    while (j + 1 < indices.size() && indices[j + 1] == indices[j] + 1) ++j;
    // A difference of two means three days. Runs do not wrap around the week: sat, sun, mon become
    // 0, 5, 6 and print as "Mon/Sat/Sun".
    if (j - i >= 2) {
      parts.push_back(fmt::format("{}–{}", weekday_title(indices[i]), weekday_title(indices[j])));
    } else {
      for (std::size_t k = i; k <= j; ++k) parts.emplace_back(weekday_title(indices[k]));
    }
    i = j + 1;
  }
  return fmt::format("{}", fmt::join(parts, "/"));
}

}  // namespace

std::optional<TimeOfDay> parse_hhmm(std::string_view text) {
  text = trim_view(text);
  // The split is at the first colon, so "09:00:00" leaves "00:00" as the minute and fails its
  // length check.
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view hour = text.substr(0, colon);
  const std::string_view minute = text.substr(colon + 1);
  // The lengths are checked before any digit is indexed, and two digits at most keep the
  // arithmetic below far from overflow.
  if (hour.empty() || hour.size() > 2 || !all_ascii_digits(hour)) return std::nullopt;
  if (minute.size() != 2 || !all_ascii_digits(minute)) return std::nullopt;
  const int h = hour.size() == 1 ? hour[0] - '0' : (hour[0] - '0') * 10 + (hour[1] - '0');
  const int m = (minute[0] - '0') * 10 + (minute[1] - '0');
  if (h >= 24 || m >= 60) return std::nullopt;
  return hm(h, m);
}

std::optional<std::string_view> parse_weekday_key(std::string_view text) {
  // The result is the view given by weekday_key_at, not a slice of the argument, so it does not
  // depend on how long the caller's text lives.
  const auto index = weekday_key_index(text);
  if (!index) return std::nullopt;
  return weekday_key_at(*index);
}

std::string_view weekday_title(int index) { return weekday_short_name_at(index); }

std::expected<std::vector<std::string>, std::string> parse_weekday_list(
    const std::vector<std::string>& texts) {
  std::vector<std::string> keys;
  for (const auto& text : texts) {
    const auto key = parse_weekday_key(text);
    if (!key) return std::unexpected("bad meets");
    // Repeated keys are kept here, unlike in parse_meets_entry.
    keys.emplace_back(*key);
  }
  return keys;
}

std::expected<MeetsEntry, MeetsEntryTexts> parse_meets_entry(const YamlValue& value) {
  if (!value.is_mapping()) return std::unexpected(MeetsEntryTexts{"?", "?", "?"});
  const YamlValue* days = get_field(value, "days");
  const YamlValue* start_value = get_field(value, "start");
  const YamlValue* end_value = get_field(value, "end");
  // Builds the error from the raw values when called, so every failure below reports all three
  // texts, whichever of them was at fault.
  const auto unreadable = [&] {
    return std::unexpected(
        MeetsEntryTexts{message_text(days), message_text(start_value), message_text(end_value)});
  };
  if (days == nullptr || !days->is_sequence() || days->as_sequence().empty()) return unreadable();
  MeetsEntry entry;
  for (const auto& item : days->as_sequence()) {
    const auto text = field_text(item);
    const auto key = text ? parse_weekday_key(*text) : std::nullopt;
    if (!key) return unreadable();
    // Keeps the first mention of a day: mon, mon, wed becomes mon, wed.
    if (std::find(entry.days.begin(), entry.days.end(), *key) == entry.days.end()) {
      entry.days.emplace_back(*key);
    }
  }
  const auto start = field_hhmm(start_value);
  const auto end = field_hhmm(end_value);
  // Equal times are refused too, and so is a meeting past midnight: 23:00 to 01:00 has its start
  // after its end.
  if (!start || !end || *start >= *end) return unreadable();
  entry.start = *start;
  entry.end = *end;
  return entry;
}

std::expected<std::vector<MeetsEntry>, std::string> parse_meets_field(const YamlValue& frontmatter,
                                                                      std::string_view field) {
  const YamlValue* value = get_field(frontmatter, field);
  if (value == nullptr || !value->is_sequence() || value->as_sequence().empty()) {
    return std::unexpected(fmt::format("no {}", field));
  }
  std::vector<MeetsEntry> entries;
  for (const auto& item : value->as_sequence()) {
    auto entry = parse_meets_entry(item);
    if (!entry) {
      // Returning here discards the entries already read, so a caller gets the full list or none
      // of it.
      return std::unexpected(fmt::format("{} entry {}: {}–{} invalid", field, entry.error().days,
                                         entry.error().start, entry.error().end));
    }
    entries.push_back(std::move(*entry));
  }
  return entries;
}

std::optional<std::vector<MeetsEntry>> parse_meets_lenient(const YamlValue* value) {
  if (value == nullptr || !value->is_sequence()) return std::nullopt;
  std::vector<MeetsEntry> entries;
  for (const auto& item : value->as_sequence()) {
    // The error texts are dropped here; a caller that must report bad entries needs
    // parse_meets_field.
    if (auto entry = parse_meets_entry(item)) entries.push_back(std::move(*entry));
  }
  if (entries.empty()) return std::nullopt;
  return entries;
}

JsonValue render_meets_json(const std::vector<MeetsEntry>& entries) {
  JsonValue out = JsonValue::array();
  for (const auto& entry : entries) {
    JsonValue object = JsonValue::object();
    // Set before the loop so that an entry without days would still render as an empty list.
    object["days"] = JsonValue::array();
    for (const auto& day : entry.days) object["days"].push_back(day);
    object["start"] = two_digit_clock(entry.start);
    object["end"] = two_digit_clock(entry.end);
    out.push_back(std::move(object));
  }
  return out;
}

std::optional<std::string> summarize_meets(const std::vector<MeetsEntry>& entries) {
  if (entries.empty()) return std::nullopt;
  const MeetsEntry& first = entries.front();
  // The start gets its own am/pm only when the two times fall on different sides of noon:
  // 11:00–13:00 gives "11am–1pm", 9:00–10:15 gives "9–10:15am". Noon itself counts as afternoon.
  const bool start_suffix = (first.start < hm(12, 0)) != (first.end < hm(12, 0));
  std::string line =
      fmt::format("{} {}–{}", summarize_days(first.days),
                  format_time_12h(hour_of(first.start), minute_of(first.start), start_suffix),
                  format_time_12h(hour_of(first.end), minute_of(first.end), true));
  if (entries.size() == 2) {
    line += " +1 more time";
  } else if (entries.size() > 2) {
    line += fmt::format(" +{} more times", entries.size() - 1);
  }
  return line;
}

std::optional<std::string> summarize_optional_meets(
    const std::optional<std::vector<MeetsEntry>>& entries) {
  // A missing list and an empty one both give nothing.
  return entries ? summarize_meets(*entries) : std::nullopt;
}

// A strict order: two equal slots compare false both ways, as std::sort requires of a comparator.
bool meet_slot_order(const MeetSlotKey& a, const MeetSlotKey& b) {
  if (a.weekday != b.weekday) return a.weekday < b.weekday;
  if (a.start != b.start) return a.start < b.start;
  return a.end < b.end;
}

}  // namespace brisol::calendar
