/*
 * Date arithmetic goes through day numbers, so spans across the whole calendar range are computed
 * without a single nanosecond count. Weekday names come from one zero-based, Monday-first index
 * shared by the parallel name tables. Reading a note value takes two steps from the dates module:
 * the text is first normalised to minutes, then parsed, and only the date is kept.
 */
#include "text/civil.hpp"

#include <fmt/format.h>

#include <array>

#include "text/note_fields.hpp"
#include "text/text_forms.hpp"

namespace brisol {

namespace {

using std::chrono::sys_days;

constexpr std::array<std::string_view, 7> kWeekdayKeys = {"mon", "tue", "wed", "thu",
                                                          "fri", "sat", "sun"};
constexpr std::array<std::string_view, 7> kWeekdayFull = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 7> kWeekdayShort = {"Mon", "Tue", "Wed", "Thu",
                                                           "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 12> kMonthFull = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

}  // namespace

// The ok() test is needed because the comparisons go field by field: 2026-02-30 lies between the
// two bounds but is no real day.
bool in_calendar_range(const Date& d) { return d.ok() && kMinDate <= d && d <= kMaxDate; }

std::int64_t days_between(const Date& a, const Date& b) {
  return (sys_days{a} - sys_days{b}).count();
}

// The offset is checked against the distances to both ends before anything is added, so a huge
// count is refused instead of overflowing. From 9999-12-31, hi is 0 and adding 1 day gives
// nothing.
std::optional<Date> add_days(const Date& d, std::int64_t days) {
  std::int64_t lo = days_between(kMinDate, d);
  std::int64_t hi = days_between(kMaxDate, d);
  if (days < lo || days > hi) return std::nullopt;
  return Date{sys_days{d} + std::chrono::days{days}};
}

double hours_between(const DateTime& start, const DateTime& end) {
  using std::chrono::duration_cast;
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  std::int64_t day_diff = days_between(end.date, start.date);
  nanoseconds tod_diff = end.time - start.time;
  // The cast truncates toward zero, so the leftover nanoseconds carry the sign of tod_diff, which
  // can differ from that of the total. From 23:59:59.5 to 00:00:00.25 the next day, tod_diff is
  // -86399.25 s, secs is 86400 - 86399 = 1 and nanos is -750,000,000.
  std::int64_t secs = day_diff * 86400 + duration_cast<seconds>(tod_diff).count();
  std::int64_t nanos = (tod_diff - duration_cast<seconds>(tod_diff)).count();
  // Keep seconds and nanoseconds of one sign, as a signed duration would hold them.
  if (secs > 0 && nanos < 0) {
    // Borrowing one second keeps the total: 1 s and -750,000,000 ns become 0 s and 250,000,000 ns.
    secs -= 1;
    nanos += 1'000'000'000;
  } else if (secs < 0 && nanos > 0) {
    secs += 1;
    nanos -= 1'000'000'000;
  }
  return (static_cast<double>(secs) + static_cast<double>(nanos) / 1e9) / 3600.0;
}

int weekday_index(const Date& d) {
  unsigned iso = std::chrono::weekday{sys_days{d}}.iso_encoding();  // 1 = Monday
  return static_cast<int>(iso) - 1;
}

// The unchecked subscript relies on weekday_index staying within 0..6.
std::string_view weekday_key_of(const Date& d) { return kWeekdayKeys[weekday_index(d)]; }
std::string_view weekday_full_name(const Date& d) { return kWeekdayFull[weekday_index(d)]; }
std::string_view weekday_short_name(const Date& d) { return kWeekdayShort[weekday_index(d)]; }
// A caller's index may be anything, so at() throws std::out_of_range outside 0..6; a negative
// index converts to a huge unsigned one and throws too.
std::string_view weekday_key_at(int index) { return kWeekdayKeys.at(index); }
std::string_view weekday_short_name_at(int index) { return kWeekdayShort.at(index); }
std::optional<int> weekday_key_index(std::string_view key) {
  for (std::size_t i = 0; i < kWeekdayKeys.size(); ++i) {
    if (kWeekdayKeys[i] == key) return static_cast<int>(i);
  }
  return std::nullopt;
}
std::string_view month_full_name(const Date& d) {
  // Months count from 1, so the date must hold a month in 1..12; the subscript is not checked.
  return kMonthFull[static_cast<unsigned>(d.month()) - 1];
}

std::string month_slash_day(const Date& d) { return format_month_slash_day(d); }

std::string clock_text(TimeOfDay t) {
  auto mins = std::chrono::duration_cast<std::chrono::minutes>(t).count();
  return fmt::format("{:02}:{:02}", mins / 60, mins % 60);
}

std::string date_time_minutes_text(const DateTime& dt) {
  return fmt::format("{} {}", format_iso_date(dt.date), clock_text(dt.time));
}

std::optional<Date> value_as_date(const YamlValue* value) {
  if (!value || value->is_null()) return std::nullopt;
  if (value->is_string() && (value->as_string().empty() || value->as_string() == "null")) {
    return std::nullopt;
  }
  // Normalising first drops seconds, fraction and zone suffix, forms the strict parser would
  // otherwise refuse. The date is the one written, not shifted to another zone.
  const YamlValue normalized = YamlValue::string(normalize_timestamp_text(*value));
  auto parsed = parse_note_datetime(&normalized);
  if (!parsed || !*parsed) return std::nullopt;
  return (*parsed)->date;
}

std::int64_t count_days_between(const Date& from, const Date& to) { return days_between(to, from); }

std::expected<Date, std::string> parse_ymd_date(std::string_view text) {
  if (auto d = parse_iso_date(text)) return *d;
  return std::unexpected(fmt::format("not a date (YYYY-MM-DD): {}", text));
}

std::string_view format_weekday_key(const Date& date) { return weekday_key_of(date); }

}  // namespace brisol
