/*
 * Sorts calendar events and merges duplicates, comparing the all-day flag last.
 */
#include "calendar/calendar_event.hpp"

#include <algorithm>

#include "text/orders.hpp"

namespace brisol::calendar {

bool calendar_event_less(const CalendarEvent& a, const CalendarEvent& b) {
  if (a.start != b.start) return a.start < b.start;
  if (a.end != b.end) return a.end < b.end;
  if (auto c = compare_text(a.title, b.title); c != 0) return c < 0;
  return !a.all_day && b.all_day;
}

void order_calendar_events(std::vector<CalendarEvent>& events) {
  std::stable_sort(events.begin(), events.end(), calendar_event_less);
  // std::unique drops only neighbouring equals, so the sort must come first to bring duplicates
  // together.
  events.erase(std::unique(events.begin(), events.end()), events.end());
}

}  // namespace brisol::calendar
