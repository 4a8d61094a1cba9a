/*
 * Pins the span classifier with a table of starts and ends around one Monday, then checks which
 * shapes convert to day pairs.
 */
#include "campus/event_span.hpp"

#include <gtest/gtest.h>

#include "support/test_dates.hpp"

namespace brisol::campus {
namespace {

TEST(EventSpan, ClassifiesTheSpansOfAWeek) {
  const Date mon = ymd(2025, 3, 3), tue = ymd(2025, 3, 4), wed = ymd(2025, 3, 5);
  struct Case {
    Date sd;
    TimeOfDay st;
    Date ed;
    TimeOfDay et;
    EventSpan want;
  };
  // The rows sit on the edges between branches. Mon 10:00 to Tue 11:00 lasts 25 hours, too long
  // for overnight, so it becomes whole days; Mon 10:00 to Wed 00:00 covers the same two days
  // because a midnight end counts for the day before.
  const Case cases[] = {
      {mon, hm(0, 0), wed, hm(0, 0), WholeDaysSpan{mon, tue}},
      {mon, hm(0, 0), mon, hm(0, 0), WholeDaysSpan{mon, mon}},
      {mon, hm(22, 0), tue, hm(2, 0), OvernightSpan{"2am the next day"}},
      {mon, hm(21, 0), tue, hm(0, 15), OvernightSpan{"12:15am the next day"}},
      {mon, hm(20, 0), tue, hm(0, 0), OvernightSpan{"midnight"}},
      {mon, hm(23, 59), tue, hm(1, 0), SingleDaySpan{mon}},
      {mon, hm(10, 0), tue, hm(11, 0), WholeDaysSpan{mon, tue}},
      {mon, hm(10, 0), wed, hm(0, 0), WholeDaysSpan{mon, tue}},
      {mon, hm(10, 0), mon, hm(9, 0), SingleDaySpan{mon}},
      {mon, hm(10, 0), mon, hm(12, 0), SameDaySpan{}},
      // Seconds are dropped before comparing: 10:00:30 to 10:00:50 is no span at all.
      {mon, hm(10, 0) + std::chrono::seconds{30}, mon, hm(10, 0) + std::chrono::seconds{50},
       SingleDaySpan{mon}},
  };
  // The rows have no names, so a failure prints the start and end to show which one broke.
  for (const Case& c : cases) {
    EXPECT_EQ(classify_event_span(c.sd, c.st, c.ed, c.et), c.want)
        << format_iso_date(c.sd) << " " << clock_text(c.st) << " to " << format_iso_date(c.ed)
        << " " << clock_text(c.et);
  }
}

TEST(EventSpan, DaysOfASpan) {
  const Date mon = ymd(2025, 3, 3), tue = ymd(2025, 3, 4);
  EXPECT_EQ(event_span_days(WholeDaysSpan{mon, tue}), (std::pair{mon, tue}));
  EXPECT_EQ(event_span_days(SingleDaySpan{tue}), (std::pair{tue, tue}));
  EXPECT_EQ(event_span_days(SameDaySpan{}), std::nullopt);
  EXPECT_EQ(event_span_days(OvernightSpan{"midnight"}), std::nullopt);
  // The 42 seconds are cut, not rounded: 09:05:42 becomes 09:05.
  EXPECT_EQ(civil_date_time(mon, hm(9, 5) + std::chrono::seconds{42}),
            CivilDateTime::at(mon, 9, 5));
}

}  // namespace
}  // namespace brisol::campus
