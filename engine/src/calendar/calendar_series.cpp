/*
 * Orders series by uid, then calendar, and finds the window's end: 2025-03-04 gives 2025-04-01.
 */
#include "calendar/calendar_series.hpp"

#include "text/orders.hpp"

namespace brisol::calendar {

bool series_order(const CalendarSeries& a, const CalendarSeries& b) {
  return cmp_text_pair({a.source_uid, a.calendar}, {b.source_uid, b.calendar});
}

Date plus_28_days(const Date& date) { return add_days(date, 28).value_or(date); }

}  // namespace brisol::calendar
