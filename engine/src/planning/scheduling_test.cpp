/*
 * Checks how free time in a day is worked out and how far ahead of its due date a task must start.
 * The tests build a SchedulingContext by hand, then compare free blocks, template gaps, commitment
 * intervals and start dates with worked values. Most cases use kWed, with 2026-03-05 as the day
 * after it. The later tests narrow the day window so that the hours per day are small round
 * numbers and the walk back can be counted by hand.
 */
#include "planning/scheduling.hpp"

#include <gtest/gtest.h>

#include "support/test_dates.hpp"

namespace brisol::planning {
namespace {

DateTime dt(const Date& d, int h, int m) { return DateTime{d, hm(h, m)}; }

// Only clock times are kept, so comparisons through this helper do not see the dates of the
// intervals.
std::vector<std::pair<std::string, std::string>> texts(const std::vector<Interval>& v) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& i : v) out.emplace_back(clock_text(i.start.time), clock_text(i.end.time));
  return out;
}
using Spans = std::vector<std::pair<std::string, std::string>>;

TEST(Scheduling, EmptyDayIsOneBlockOverTheWindowAndPlanningWindowReplacesIt) {
  SchedulingContext ctx;
  EXPECT_EQ(texts(free_blocks_on(ctx, kWed)), (Spans{{"08:00", "18:00"}}));
  EXPECT_DOUBLE_EQ(free_hours_on(ctx, kWed), 10.0);

  SchedulingContext windowed;
  // The index counts weekdays from Monday as 0, so 2 is Wednesday. The next day has no window of
  // its own and falls back to 08:00 to 18:00.
  windowed.planning_window[2] = TimeWindow{hm(7, 30), hm(22, 0)};  // wed
  EXPECT_EQ(texts(free_blocks_on(windowed, kWed)), (Spans{{"07:30", "22:00"}}));
  EXPECT_EQ(texts(free_blocks_on(windowed, ymd(2026, 3, 5))), (Spans{{"08:00", "18:00"}}));

  SchedulingContext inverted;
  inverted.day_start = hm(18, 0);
  inverted.day_end = hm(8, 0);
  EXPECT_TRUE(free_blocks_on(inverted, kWed).empty());
}

TEST(Scheduling, GapsBetweenOverlappingAndOverhangingBusyIntervals) {
  SchedulingContext ctx;
  std::vector<Interval> busy = {
      {dt(kWed, 17, 0), dt(kWed, 19, 0)},  // reaches past the window's end
      {dt(kWed, 10, 0), dt(kWed, 12, 0)},
      {dt(kWed, 11, 0), dt(kWed, 13, 0)},  // overlaps the one before
      {dt(kWed, 7, 0), dt(kWed, 8, 30)},   // starts before the window
  };
  // The input is deliberately unsorted. 10:00-12:00 and 11:00-13:00 act as one busy stretch, so
  // the second gap opens at 13:00, and nothing follows 17:00 because the last interval outlasts
  // the window.
  EXPECT_EQ(texts(free_gaps_in_day(ctx, kWed, busy)),
            (Spans{{"08:30", "10:00"}, {"13:00", "17:00"}}));
}

TEST(Scheduling, CalendarEventsSplitBlocksAndShortBlocksAreDropped) {
  SchedulingContext ctx;
  ctx.min_block_minutes = 30;
  ctx.calendar_events = {
      {"lunch", dt(kWed, 12, 0), dt(kWed, 13, 0), false},
      {"holiday", dt(kWed, 0, 0), dt(ymd(2026, 3, 5), 0, 0), true},  // removes nothing
      {"short gap left", dt(kWed, 8, 20), dt(kWed, 9, 0), false},    // leaves 08:00-08:20
      {"exact", dt(kWed, 16, 0), dt(kWed, 17, 30), false},           // leaves 17:30-18:00
      {"backwards", dt(kWed, 15, 0), dt(kWed, 14, 0), false},        // ignored
      {"tomorrow", dt(ymd(2026, 3, 5), 9, 0), dt(ymd(2026, 3, 5), 11, 0), false},
  };
  // The minimum is inclusive: the 20 minutes before 08:20 are dropped, while the 30 minutes from
  // 17:30 stay.
  EXPECT_EQ(texts(free_blocks_on(ctx, kWed)),
            (Spans{{"09:00", "12:00"}, {"13:00", "16:00"}, {"17:30", "18:00"}}));
  // The template gaps ignore calendar events altogether.
  EXPECT_EQ(texts(template_gaps_on(ctx, kWed)), (Spans{{"08:00", "18:00"}}));
}

TEST(Scheduling, CommitmentsCountInsideTheirRangeAndSeriesReplaceWeeklyMeetings) {
  SchedulingContext ctx;
  // This block is not among the commitments counted below, yet it still takes 08:00-09:00 out of
  // the template gaps.
  ctx.weekday_blocks[2] = {TimeWindow{hm(8, 0), hm(9, 0)}};
  CommitmentEntry weekly{.source_uid = "", .weekday = "wed", .start = hm(10, 0), .end = hm(11, 0)};
  CommitmentEntry ended = weekly;
  ended.start = hm(14, 0);
  ended.end = hm(15, 0);
  // The day before kWed, so this entry no longer applies.
  ended.until = ymd(2026, 3, 3);
  CommitmentEntry series_a{
      .source_uid = "uid-1", .weekday = "wed", .start = hm(12, 0), .end = hm(13, 0)};
  CommitmentEntry series_b = series_a;  // same series, another weekday entry
  series_b.weekday = "fri";
  ctx.commitment_entries = {weekly, ended, series_a, series_b};
  // Inside the window the listed instances stand in for the weekly 12:00 meeting. On kWed only
  // 15:00-16:00 counts: the second instance ends before it starts, and the third is on another
  // day.
  ctx.series_windows["uid-1"] = SeriesWindow{ymd(2026, 3, 1),
                                             ymd(2026, 3, 29),
                                             {{kWed, hm(15, 0), hm(16, 0)},
                                              {kWed, hm(17, 0), hm(16, 0)},
                                              {ymd(2026, 3, 5), hm(9, 0), hm(10, 0)}}};

  auto busy = commitment_blocks_on(ctx, kWed);
  ASSERT_EQ(busy.size(), 2u);  // the weekly meeting and the series instance once
  EXPECT_EQ(busy[0].entry, 0u);
  EXPECT_EQ(busy[1].entry, 2u);
  EXPECT_EQ(clock_text(busy[1].interval.start.time), "15:00");
  EXPECT_EQ(texts(template_gaps_on(ctx, kWed)),
            (Spans{{"09:00", "10:00"}, {"11:00", "15:00"}, {"16:00", "18:00"}}));

  // From the anchor plus 28 days on, the weekly meeting applies again.
  const Date after = ymd(2026, 4, 1);
  auto later = commitment_blocks_on(ctx, after);
  // Wednesday 1 April lies past the window's end, so series_a is back at its weekly 12:00.
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(clock_text(later[1].interval.start.time), "12:00");
}

TEST(Scheduling, IntervalHoursIncludeNanosecondsAndSpanDays) {
  Interval i{DateTime{kWed, hm(23, 0)}, DateTime{ymd(2026, 3, 5), hm(1, 30)}};
  EXPECT_DOUBLE_EQ(interval_hours(i), 2.5);
  // 1.8 seconds over 3600 is 0.0005 hours; rounding to whole seconds or minutes would lose it.
  Interval n{DateTime{kWed, hm(8, 0)}, DateTime{kWed, hm(8, 0) + std::chrono::milliseconds{1800}}};
  EXPECT_DOUBLE_EQ(interval_hours(n), 0.0005);
  // A reversed interval gives a negative length instead of being clamped to zero.
  Interval back{n.end, n.start};
  EXPECT_DOUBLE_EQ(interval_hours(back), -0.0005);
}

Task due_task(const Date& due, double effort, std::int64_t progress = 0) {
  Task t;
  t.due = DateTime{due, hm(23, 59)};
  t.effort_hours = effort;
  t.progress = progress;
  return t;
}

TEST(Scheduling, StartByWalksBackFromTheDueDate) {
  SchedulingContext ctx;
  ctx.day_start = hm(8, 0);
  ctx.day_end = hm(11, 0);  // 3 free hours every day
  const Date due = ymd(2026, 3, 7);

  Task t = due_task(due, 2.0);
  auto plan = start_by_plan(t, ctx);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->days_walked, 1);
  EXPECT_EQ(plan->start_by, ymd(2026, 3, 6));
  EXPECT_DOUBLE_EQ(slack_days(t, kWed, ctx), 2.0);

  Task sliced = due_task(due, 4.0);
  sliced.slice_hours = 1.0;
  // A slice caps what one day may contribute: 4 hours at 1 hour a day takes 6, 5, 4 and 3 March,
  // although each day has 3 hours free.
  EXPECT_EQ(start_by_plan(sliced, ctx)->days_walked, 4);
  EXPECT_EQ(start_by_date(sliced, ctx), ymd(2026, 3, 3));

  Task done = due_task(due, 5.0, 100);
  // Even with progress at 100 the start is the day before the due date, not the due date itself.
  EXPECT_EQ(start_by_date(done, ctx), ymd(2026, 3, 6));

  Task huge = due_task(due, 1e6);
  auto never = start_by_plan(huge, ctx);
  // The walk gives up after 365 days, and the start is put one day beyond the last day walked.
  EXPECT_EQ(never->days_walked, 365);
  EXPECT_EQ(never->start_by, ymd(2025, 3, 6));  // due minus 366 days

  Task undated;
  EXPECT_FALSE(start_by_plan(undated, ctx));
  // Without a due date there is no plan, and 999 stands for ample slack.
  EXPECT_EQ(slack_days(undated, kWed, ctx), 999.0);
}

// A typo such as 0001-01-01 as a due date must not crash: the walk stops at the start of the
// calendar and the effort counts as not coverable.
TEST(Scheduling, StartByStopsAtTheStartOfTheCalendar) {
  SchedulingContext ctx;
  Task t = due_task(ymd(1, 1, 3), 1e6);
  auto plan = start_by_plan(t, ctx);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->days_walked, 3);
  EXPECT_EQ(plan->start_by, kMinDate);
  // From year 1 to 2026 is roughly 739,000 days, so the slack is hugely negative but still an
  // ordinary number.
  EXPECT_LT(slack_days(t, kWed, ctx), -700000.0);

  Task covered = due_task(kMinDate, 1.0);
  EXPECT_EQ(start_by_date(covered, ctx), kMinDate);

  Task top = due_task(kMaxDate, 1.0);
  EXPECT_EQ(start_by_date(top, ctx), ymd(9999, 12, 30));
}

// The memo must tell apart tasks that share a due date but differ in effort or slicing.
TEST(Scheduling, MemoisedPlansMatchFreshOnes) {
  SchedulingContext warm;
  warm.day_end = hm(10, 0);  // 2 free hours a day
  const Date due = ymd(2026, 3, 10);
  std::vector<Task> tasks = {due_task(due, 1.0), due_task(due, 5.0), due_task(due, 5.0, 50)};
  Task sliced = due_task(due, 5.0);
  sliced.slice_hours = 0.5;
  tasks.push_back(sliced);
  // The warm context is shared by all tasks and both rounds, so the second round can meet plans
  // kept from the first, while each fresh context starts with none.
  for (int round = 0; round < 2; ++round) {
    for (const Task& t : tasks) {
      SchedulingContext fresh;
      fresh.day_end = hm(10, 0);
      EXPECT_EQ(start_by_date(t, warm), start_by_date(t, fresh));
    }
  }
  // At 2 hours a day, 5 hours need 9, 8 and 7 March. With half-hour slices the same effort needs
  // ten days, which leads back to 28 February.
  EXPECT_EQ(start_by_date(tasks[1], warm), ymd(2026, 3, 7));
  EXPECT_EQ(start_by_date(tasks[3], warm), ymd(2026, 2, 28));
}

}  // namespace
}  // namespace brisol::planning
