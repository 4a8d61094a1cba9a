// Weekly meetings (`meets`) of commitments and series: clock times "9:30", weekday keys, the
// strict reader that stops at the first bad entry, the lenient one that drops bad entries, the
// JSON form and the one-line summary the console and the cards show ("Mon/Wed 9–10:15am").
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/civil.hpp"
#include "text/json_fwd.hpp"
#include "text/yaml_value.hpp"

namespace brisol::calendar {

// One weekly meeting: weekday keys "mon".."sun" in the order first given (each once, at least
// one), and a start before the end.
struct MeetsEntry {
  std::vector<std::string> days;
  TimeOfDay start{};
  TimeOfDay end{};
  friend bool operator==(const MeetsEntry&, const MeetsEntry&) = default;
};

// The texts of an entry that does not read, for messages: days, start and end ("?" where a key
// is missing or has no text; a list's element texts joined by ", ").
struct MeetsEntryTexts {
  std::string days;
  std::string start;
  std::string end;
  friend bool operator==(const MeetsEntryTexts&, const MeetsEntryTexts&) = default;
};

// "HH:MM" after trimming: one or two ASCII digits of hour below 24, a colon, exactly two digits
// of minute below 60. "24:00", "9:5" and "09:00:00" are no time.
std::optional<TimeOfDay> parse_hhmm(std::string_view text);

// The key itself when the text is exactly one of "mon".."sun".
std::optional<std::string_view> parse_weekday_key(std::string_view text);
// "Mon".."Sun" of a weekday index (0 Monday .. 6 Sunday).
std::string_view weekday_title(int index);
// Weekday keys of a list of texts, as given; the first text that is not a key gives "bad meets".
std::expected<std::vector<std::string>, std::string> parse_weekday_list(
    const std::vector<std::string>& texts);

// One entry of a `meets` (or planning `window`) list.
std::expected<MeetsEntry, MeetsEntryTexts> parse_meets_entry(const YamlValue& value);

// The `meets` or `window` field of a frontmatter mapping, every entry readable: "no {field}" for
// a missing, non-list or empty field, "{field} entry {days}: {start}–{end} invalid" for the first
// entry that does not read.
std::expected<std::vector<MeetsEntry>, std::string> parse_meets_field(const YamlValue& frontmatter,
                                                                      std::string_view field);

// The readable entries of a value, in order; nothing when the value is missing, not a list or
// has no readable entry.
std::optional<std::vector<MeetsEntry>> parse_meets_lenient(const YamlValue* value);

// [{"days": ["mon", "wed"], "end": "10:15", "start": "09:00"}, ...]; times as "HH:MM".
JsonValue render_meets_json(const std::vector<MeetsEntry>& entries);

// The first entry as one line, "Mon–Wed/Fri 8–9am", with " +1 more time" or " +{n} more times"
// for the entries after it; nothing for an empty list.
std::optional<std::string> summarize_meets(const std::vector<MeetsEntry>& entries);
std::optional<std::string> summarize_optional_meets(
    const std::optional<std::vector<MeetsEntry>>& entries);

// A weekly meeting slot: weekday index, then times of day as durations since midnight.
struct MeetSlotKey {
  int weekday = 0;
  std::chrono::nanoseconds start{};
  std::chrono::nanoseconds end{};
};
bool meet_slot_order(const MeetSlotKey& a, const MeetSlotKey& b);

}  // namespace brisol::calendar
