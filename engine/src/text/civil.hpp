// Civil (wall-clock, zone-less) dates and date-times as planning works with them: a date plus a
// time of day, compared and subtracted exactly over the whole supported calendar range
// 0001-01-01..9999-12-31 (a plain nanosecond count would overflow there), and the English
// names and short forms the day file shows.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "text/dates.hpp"
#include "text/yaml_value.hpp"

namespace brisol {

using Date = std::chrono::year_month_day;
// Time of day since midnight, in [0, 24h).
using TimeOfDay = std::chrono::nanoseconds;

// A civil date-time: a date plus a time of day in [0, 24h).
using DateTime = ::brisol::CivilDateTime;

inline constexpr Date kMinDate{std::chrono::year{1}, std::chrono::January, std::chrono::day{1}};
inline constexpr Date kMaxDate{std::chrono::year{9999}, std::chrono::December,
                               std::chrono::day{31}};

constexpr TimeOfDay hm(int hour, int minute) {
  return std::chrono::hours{hour} + std::chrono::minutes{minute};
}

// Whether the date lies inside 0001-01-01..9999-12-31.
bool in_calendar_range(const Date& d);

// Whole days a minus b, through day numbers of the proleptic Gregorian calendar.
std::int64_t days_between(const Date& a, const Date& b);

// The date `days` later (earlier when negative); nothing outside the calendar range.
std::optional<Date> add_days(const Date& d, std::int64_t days);

// (end - start) in hours: whole seconds plus nanoseconds / 10^9, over 3600.
double hours_between(const DateTime& start, const DateTime& end);

// 0..6 in the order mon, tue, wed, thu, fri, sat, sun.
int weekday_index(const Date& d);
// "mon".."sun".
std::string_view weekday_key_of(const Date& d);
// "Monday".."Sunday" and "Mon".."Sun".
std::string_view weekday_full_name(const Date& d);
std::string_view weekday_short_name(const Date& d);
// The same by weekday index (0 Monday .. 6 Sunday), and the index of a key "mon".."sun" (exact).
std::string_view weekday_key_at(int index);
std::string_view weekday_short_name_at(int index);
std::optional<int> weekday_key_index(std::string_view key);
// "January".."December".
std::string_view month_full_name(const Date& d);

// "3/5": month and day without padding.
std::string month_slash_day(const Date& d);
// "%H:%M" of a time of day.
std::string clock_text(TimeOfDay t);
// "%Y-%m-%d %H:%M".
std::string date_time_minutes_text(const DateTime& dt);

// The date part of a frontmatter date or date-time; nothing for a missing value, null, the empty
// text, the text "null" and anything that does not read as a date. Never fails.
std::optional<Date> value_as_date(const YamlValue* value);

// Signed whole days from `from` to `to`.
std::int64_t count_days_between(const Date& from, const Date& to);

// The date spelled "%Y-%m-%d" (as parse_iso_date, text/dates.hpp, takes it), or an error text.
std::expected<Date, std::string> parse_ymd_date(std::string_view text);

// "mon".."sun".
std::string_view format_weekday_key(const Date& date);

}  // namespace brisol
