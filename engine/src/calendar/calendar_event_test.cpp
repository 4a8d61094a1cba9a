/*
 * Checks the event order on a tie and on far dates, then the sort and merge on a shuffled list.
 */
#include "calendar/calendar_event.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace brisol::calendar {
namespace {

using namespace std::chrono;

CivilDateTime civil(int y, unsigned m, unsigned d, int hour = 0) {
  return CivilDateTime::at(year{y} / month{m} / day{d}, hour, 0);
}

TEST(CalendarEvent, TimedBeforeAllDayAndFarDatesCompare) {
  CalendarEvent timed;
  timed.start = civil(2024, 3, 5);
  timed.end = civil(2024, 3, 6);
  timed.title = "x";
  // Differs from timed only in the flag, so the comparison reaches its last tie-break.
  CalendarEvent all_day = timed;
  all_day.all_day = true;
  EXPECT_TRUE(calendar_event_less(timed, all_day));
  EXPECT_FALSE(calendar_event_less(all_day, timed));
  CalendarEvent later_title = all_day;
  later_title.title = "y";
  EXPECT_FALSE(calendar_event_less(later_title, timed));
  // Far dates compare without overflow.
  CalendarEvent far = timed;
  far.start = civil(9999, 12, 30);
  far.end = civil(9999, 12, 31);
  EXPECT_TRUE(calendar_event_less(timed, far));

  // The equal all-day events are not neighbours here; sorting gives timed, all_day, all_day, far,
  // and only then can the pair merge into one.
  std::vector<CalendarEvent> events = {far, all_day, timed, all_day};
  order_calendar_events(events);
  ASSERT_EQ(events.size(), 3u);  // the two equal all-day events are one
  EXPECT_FALSE(events[0].all_day);
  EXPECT_TRUE(events[1].all_day);
  EXPECT_EQ(events[2].start, far.start);
}

}  // namespace
}  // namespace brisol::calendar
