// Civil (zone-less) dates and date-times as people and writers put them in notes: the strict
// readers, the YAML timestamp normaliser, the short month/day form, and time-zone lookup. Zones
// come only from the time-zone database; a zone suffix written in a note is dropped, never applied.
#pragma once

#include <chrono>
#include <compare>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "text/note_fields.hpp"
#include "text/yaml_value.hpp"
#include "text/zone_fwd.hpp"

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
  static CivilDateTime from_local(DateLocalTime<std::chrono::nanoseconds> t);
  // As a standard local time (the form the record orderings compare) and as the time-zone
  // library's local time (the form its zone conversions take).
  std::chrono::local_time<std::chrono::nanoseconds> local() const;
  DateLocalTime<std::chrono::nanoseconds> date_local() const;

  int hour() const;
  int minute() const;
  int second() const;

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

// The value's text (its diagnostic text when it has no plain text form) with a full timestamp
// reduced to minutes: 2024-3-5 9:30:45.5 +02:00 gives 2024-03-05T09:30.
std::string normalize_timestamp_text(const YamlValue& value);

// A civil date-time from a frontmatter value: nothing for an absent or null value; the text is
// trimmed, blanks become "T", and "%Y-%m-%dT%H:%M:%S", "%Y-%m-%dT%H:%M", "%Y-%m-%d" (a bare date
// meaning 23:59:00) are tried in turn. Otherwise UnparseableDate with the text as read.
std::expected<std::optional<CivilDateTime>, NoteError> parse_note_datetime(const YamlValue* value);
// normalize_timestamp_text then parse_note_datetime; nothing for anything that does not parse.
std::optional<CivilDateTime> parse_field_date_time(const YamlValue* value);

// Strict readers of the forms "%Y-%m-%dT%H:%M:%S", "%Y-%m-%dT%H:%M" and "%Y-%m-%d": the year is
// exactly 4 ASCII digits, every other field 1 or 2, no signs or blanks, the whole text consumed,
// and the values must form a real date and time (seconds 0-59).
std::optional<CivilDateTime> read_date_time_seconds(std::string_view text);
std::optional<CivilDateTime> read_date_time_minutes(std::string_view text);
std::optional<std::chrono::year_month_day> parse_iso_date(std::string_view text);

// "YYYY-MM-DD" (the year padded to four digits).
std::string format_iso_date(std::chrono::year_month_day d);

// "{month}/{day}" without padding: March 5 gives "3/5".
std::string format_month_slash_day(std::chrono::year_month_day d);

// The zone of that name in the time-zone database, or null. The name is looked up, never used
// to build a file path.
const date::time_zone* find_time_zone(std::string_view name);
// The operating system's current zone, UTC when it cannot be determined.
const date::time_zone* system_time_zone();
const date::time_zone* utc_time_zone();

// Today's date on the platform clock in that zone.
std::chrono::year_month_day today_in_zone(const date::time_zone* zone);

// The one strict RFC 3339 timestamp reader: date, "T" (or "t" or a blank), time with seconds and
// an optional fraction (to nanoseconds), then "Z" (or "z") or an offset "+HH:MM" / "-HH:MM"; held
// in UTC. A date alone, a time without a zone designator, or a year outside 1678..2261 (beyond a
// nanosecond count) is refused.
std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339_instant(
    std::string_view text);

}  // namespace brisol
