// Date values of iCalendar text: all-day dates and date-times read into the caller's zone (the
// feed zone), UNTIL values, durations, calendar-day arithmetic on civil date-times, an event's
// start and end, and the matching of EXDATE and RECURRENCE-ID values against occurrences.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ics/content_lines.hpp"
#include "text/dates.hpp"
#include "text/zone_fwd.hpp"

namespace brisol::ics {

// A date (an all-day value) or a civil date-time in the feed zone.
using IcsTime = std::variant<std::chrono::year_month_day, CivilDateTime>;

// A length: whole calendar days, then the rest.
struct IcsLength {
  std::int64_t days = 0;
  std::chrono::nanoseconds rest{};
  friend bool operator==(const IcsLength&, const IcsLength&) = default;
};

struct EventTimes {
  CivilDateTime start;
  CivilDateTime end;
  bool all_day = false;
};

// A date value: VALUE=DATE (first eight characters) or eight digits give a date; otherwise
// "YYYYMMDDTHHMMSS" with an optional "Z" (a UTC instant), else local time in the TZID zone
// (compatible resolution: a skipped time moves forward by the gap, a repeated one takes the
// earlier instant), else floating time taken in the feed zone. Nothing when unreadable.
std::optional<IcsTime> parse_ics_time(std::string_view value, const IcsParams& params,
                                      const date::time_zone* feed_zone);

// The zone a date-time value is stated in: UTC for a "Z" value, the TZID zone, else the feed
// zone (null when the TZID names no zone).
const date::time_zone* ics_value_zone(std::string_view value, const IcsParams& params,
                                      const date::time_zone* feed_zone);

// A civil date-time of one zone as the civil date-time of the same instant in another,
// resolved as parse_ics_time resolves TZID times. Nothing outside the range.
std::optional<CivilDateTime> convert_civil(const CivilDateTime& local, const date::time_zone* from,
                                           const date::time_zone* to);

// An UNTIL value: a date-time as read, a date as 23:59:59 of that day.
std::optional<CivilDateTime> parse_until_time(std::string_view value, const date::time_zone* zone);

std::optional<CivilDateTime> add_days_to_date_time(const CivilDateTime& t, std::int64_t days);
// Days first, then the rest.
std::optional<CivilDateTime> add_length(const CivilDateTime& t, const IcsLength& length);
// end minus start, the rest in [0, 24h).
IcsLength length_between(const CivilDateTime& start, const CivilDateTime& end);
bool is_positive(const IcsLength& length);

// A DURATION value ("P1D", "PT1H30M", "-P2W"); nothing when unreadable.
std::optional<IcsLength> parse_ics_duration(std::string_view value);

// The event's start and end in the feed zone. Without DTEND the end is the start plus DURATION
// (when it reads), else plus the default length, else one day for an all-day start. Errors: "no
// DTSTART", "unparseable date", "no DTEND", "non-positive duration".
std::expected<EventTimes, std::string> read_event_times(
    const EventProperties& props, const date::time_zone* feed_zone,
    const std::optional<IcsLength>& default_length);

// The first occurrence equal to a date-time value, else the first on its date; for a date value
// the first on that date.
std::optional<std::size_t> find_occurrence(const std::vector<CivilDateTime>& occurrences,
                                           const IcsTime& value);

}  // namespace brisol::ics
