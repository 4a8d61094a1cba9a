/*
 * Sorts a start and an end into one of four span shapes, comparing whole minutes only, and gives
 * the day-based shapes back as date pairs.
 */
#include "campus/event_span.hpp"

#include <fmt/format.h>

#include "text/text_forms.hpp"

namespace brisol::campus {

using namespace std::chrono;

CivilDateTime civil_date_time(const Date& date, TimeOfDay time) {
  const auto minutes = duration_cast<std::chrono::minutes>(time);
  return CivilDateTime{date, duration_cast<nanoseconds>(minutes)};
}

EventSpan classify_event_span(const Date& start_date, TimeOfDay start_time, const Date& end_date,
                              TimeOfDay end_time) {
  const CivilDateTime s = civil_date_time(start_date, start_time);
  const CivilDateTime e = civil_date_time(end_date, end_time);
  const bool end_midnight = e.time == nanoseconds{0};
  Date last = e.date > s.date ? e.date : s.date;
  if (end_midnight && e.date > s.date) last = add_days(e.date, -1).value_or(s.date);
  if (s.time == nanoseconds{0} && end_midnight) return WholeDaysSpan{s.date, last};
  // Overnight means ending the next day no later than the starting clock time, at most 24 hours;
  // 10:00 to 11:00 the next day falls through to whole days.
  if (add_days(s.date, 1) == e.date && e.time <= s.time) {
    if (s.time >= hm(23, 59)) return SingleDaySpan{s.date};
    if (end_midnight) return OvernightSpan{"midnight"};
    return OvernightSpan{
        fmt::format("{} the next day", format_time_12h(e.hour(), e.minute(), true))};
  }
  if (last > s.date) return WholeDaysSpan{s.date, last};
  // Also catches an end on an earlier date, since `last` is never before the start day.
  if (!(e > s)) return SingleDaySpan{s.date};
  return SameDaySpan{};
}

std::optional<std::pair<Date, Date>> event_span_days(const EventSpan& span) {
  if (const auto* days = std::get_if<WholeDaysSpan>(&span))
    return std::pair{days->first, days->last};
  if (const auto* day = std::get_if<SingleDaySpan>(&span)) return std::pair{day->day, day->day};
  return std::nullopt;
}

}  // namespace brisol::campus
