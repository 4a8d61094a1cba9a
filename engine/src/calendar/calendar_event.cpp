#include "calendar/calendar_event.hpp"

#include <algorithm>

#include "text/orders.hpp"

namespace brisol::calendar {

bool calendar_event_less(const CalendarEvent& a, const CalendarEvent& b) {
  return calendar_event_order({a.start, a.end, a.title, a.all_day},
                              {b.start, b.end, b.title, b.all_day});
}

void order_calendar_events(std::vector<CalendarEvent>& events) {
  std::stable_sort(events.begin(), events.end(), calendar_event_less);
  events.erase(std::unique(events.begin(), events.end()), events.end());
}

}  // namespace brisol::calendar
