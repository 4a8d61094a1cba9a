// Derived fields of a recurring calendar series: the summary of its recurrence rule, its cleaned
// title, its place (a room, never a meeting link or dial-in), and the weekly meeting slots seen
// at least twice in its instances. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/meets.hpp"
#include "text/civil.hpp"
#include "text/zone_fwd.hpp"

namespace brisol::calendar {

// What a series stores of its recurrence rule.
struct SeriesRule {
  std::string freq;                    // FREQ upper-cased; empty without a rule or FREQ
  std::uint32_t interval = 1;          // 1 when absent or unusable
  std::optional<std::uint32_t> count;  // COUNT
  std::optional<Date> until;           // the date of UNTIL
  friend bool operator==(const SeriesRule&, const SeriesRule&) = default;
};

// The reading of a series' recurrence lines.
struct SeriesRuleReading {
  SeriesRule rule;
  std::optional<Date> end;   // the until, or the last date of a COUNT rule
  bool rdate = false;        // an RDATE line is present
  bool unsupported = false;  // missing, doubled, with an EXRULE, or not expandable
  friend bool operator==(const SeriesRuleReading&, const SeriesRuleReading&) = default;
};

// One occurrence inside the window: the date of its start, and for a timed one the start's and
// the end's times of day (an end after midnight is earlier than the start).
struct SeriesInstance {
  Date date;
  std::optional<TimeOfDay> start;
  std::optional<TimeOfDay> end;
  friend auto operator<=>(const SeriesInstance&, const SeriesInstance&) = default;
};

// Recurrence lines are whole content lines (RRULE, RDATE, EXRULE count; others are ignored).
// With the date of the first occurrence the rule is also expanded from 00:00 of it in `zone`.
SeriesRuleReading read_series_rule(const std::vector<std::string>& lines,
                                   const std::optional<Date>& first, const date::time_zone* zone);

// Trimmed, "(untitled)" when empty, cut to 200 characters.
std::string clean_series_title(std::string_view title);
// The first `n` characters (not bytes), without the whitespace the cut leaves at the end.
std::string cut_to_chars(std::string_view text, std::size_t n);

// The first non-empty line of the location when it is usable (cut to 80 characters); else the
// first description line of at most 80 characters that is usable.
std::optional<std::string> pick_series_location(std::string_view location,
                                                std::string_view description);
// False for meeting links, meeting ids, dial-in numbers and conferencing or passcode words.
bool is_usable_location(std::string_view line);

// Weekday and time pairs seen at least twice, grouped by their times into entries ordered by
// first weekday, start, end. All-day instances do not count.
std::vector<MeetsEntry> group_instances_into_meets(const std::vector<SeriesInstance>& instances);

}  // namespace brisol::calendar
