// How an event's time span is worded and booked: a timed event on one day, an overnight event
// with its end label, whole days, or a single day. Shared by the carry pass and the console.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "text/civil.hpp"

namespace brisol::campus {

struct SameDaySpan {
  friend bool operator==(const SameDaySpan&, const SameDaySpan&) = default;
};
struct OvernightSpan {
  std::string end_label;  // "midnight" or "{12-hour time} the next day"
  friend bool operator==(const OvernightSpan&, const OvernightSpan&) = default;
};
struct WholeDaysSpan {
  Date first;
  Date last;  // inclusive
  friend bool operator==(const WholeDaysSpan&, const WholeDaysSpan&) = default;
};
struct SingleDaySpan {
  Date day;
  friend bool operator==(const SingleDaySpan&, const SingleDaySpan&) = default;
};
using EventSpan = std::variant<SameDaySpan, OvernightSpan, WholeDaysSpan, SingleDaySpan>;

// The date-time of a date and a time of day, to the minute (seconds and below dropped).
CivilDateTime civil_date_time(const Date& date, TimeOfDay time);

// The span from start to end; only hours and minutes count. An end at 00:00 after the start day
// is exclusive (an all-day end).
EventSpan classify_event_span(const Date& start_date, TimeOfDay start_time, const Date& end_date,
                              TimeOfDay end_time);
inline EventSpan classify_event_span(const CivilDateTime& start, const CivilDateTime& end) {
  return classify_event_span(start.date, start.time, end.date, end.time);
}

// (first, last) of whole days, (day, day) of a single day; nothing for timed spans.
std::optional<std::pair<Date, Date>> event_span_days(const EventSpan& span);

}  // namespace brisol::campus
