// Civil (zone-less) dates and date-times as people and writers put them in notes: the strict
// readers, the YAML timestamp normaliser, the short month/day form, and time-zone lookup. Zones
// come only from the time-zone database; a zone suffix written in a note is dropped, never applied.
#pragma once

#include <chrono>
#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <date/tz.h>

namespace re2 {
class RE2;
}

namespace brisol {

// A civil date and time of day, no zone.
struct CivilDateTime {
  std::chrono::year_month_day date{};
  std::chrono::nanoseconds time{};  // since midnight, in [0, 24h)

  static CivilDateTime at(std::chrono::year_month_day d, int hour, int minute, int second = 0,
                          std::chrono::nanoseconds fraction = {});
  static CivilDateTime from_local(std::chrono::local_time<std::chrono::nanoseconds> t);
  static CivilDateTime from_local(date::local_time<std::chrono::nanoseconds> t);
  // As a standard local time (the form the record orderings compare) and as the time-zone
  // library's local time (the form its zone conversions take).
  std::chrono::local_time<std::chrono::nanoseconds> local() const;
  date::local_time<std::chrono::nanoseconds> date_local() const;

  int hour() const;
  int minute() const;
  int second() const;
  std::chrono::nanoseconds subsecond() const;

  friend bool operator==(const CivilDateTime&, const CivilDateTime&) = default;
  friend std::strong_ordering operator<=>(const CivilDateTime& a, const CivilDateTime& b);
};

// The YAML 1.1 timestamp form, matched against the whole text. Alternative 1 is a date alone
// (groups d_year, d_month, d_day); alternative 2 a date-time (year, month, day, hour, minute,
// second, fraction, tz, tz_sign, tz_hour, tz_minute).
inline constexpr std::string_view TIMESTAMP_PATTERN =
    "(?P<d_year>[0-9]{4})-(?P<d_month>[0-9]{2})-(?P<d_day>[0-9]{2})"
    "|(?P<year>[0-9]{4})-(?P<month>[0-9]{1,2})-(?P<day>[0-9]{1,2})"
    "(?:[Tt]|[ \\t]+)(?P<hour>[0-9]{1,2}):(?P<minute>[0-9]{2}):(?P<second>[0-9]{2})"
    "(?:\\.(?P<fraction>[0-9]*))?"
    "(?:[ \\t]*(?P<tz>Z|(?P<tz_sign>[-+])(?P<tz_hour>[0-9]{1,2})(?::(?P<tz_minute>[0-9]{2}))?))?";

// TIMESTAMP_PATTERN compiled once per process (a compile failure stops the process).
const re2::RE2& timestamp_regex();

// A text with a full timestamp (date-time alternative) reduced to "YYYY-MM-DDTHH:MM"; any other
// text, a bare date included, is returned unchanged.
std::string normalize_timestamp_string(std::string_view text);

// Strict readers of the forms "%Y-%m-%dT%H:%M:%S", "%Y-%m-%dT%H:%M" and "%Y-%m-%d": the year is
// exactly 4 ASCII digits, every other field 1 or 2, no signs or blanks, the whole text consumed,
// and the values must form a real date and time (seconds 0-59).
std::optional<CivilDateTime> read_date_time_seconds(std::string_view text);
std::optional<CivilDateTime> read_date_time_minutes(std::string_view text);
std::optional<std::chrono::year_month_day> parse_iso_date(std::string_view text);

// "{month}/{day}" without padding: March 5 gives "3/5".
std::string format_month_slash_day(std::chrono::year_month_day d);

// The zone of that name in the time-zone database, or null. The name is looked up, never used
// to build a file path.
const date::time_zone* find_time_zone(std::string_view name);
// The operating system's current zone, UTC when it cannot be determined.
const date::time_zone* system_time_zone();
const date::time_zone* utc_time_zone();

}  // namespace brisol
