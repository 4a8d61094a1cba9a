#include "planning/ranking.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/test_dates.hpp"

namespace brisol::planning {
namespace {

Task task(std::string title, std::optional<Date> due = std::nullopt, double effort = 1.0,
          std::int64_t importance = 3) {
  Task t;
  t.stem = title;
  t.title = std::move(title);
  if (due) t.due = DateTime{*due, hm(23, 59)};
  t.effort_hours = effort;
  t.importance = importance;
  return t;
}

std::vector<std::string> titles(const std::vector<Task>& tasks) {
  std::vector<std::string> out;
  for (const auto& t : tasks) out.push_back(t.title);
  return out;
}
using Titles = std::vector<std::string>;

// 10 free hours every day (08:00-18:00), no template blocks.
SchedulingContext open_day() { return SchedulingContext{}; }

TEST(Ranking, ScoresFollowSlackAndImportance) {
  SchedulingContext ctx = open_day();
  EXPECT_DOUBLE_EQ(task_score(task("undated", std::nullopt, 1.0, 4), kWed, ctx), 0.05);
  // Due tomorrow with 10 free hours that day: start by today, slack 0, urgency 50.
  Task today_start = task("t", ymd(2026, 3, 5), 2.0, 4);
  EXPECT_EQ(slack_days(today_start, kWed, ctx), 0.0);
  EXPECT_DOUBLE_EQ(task_score(today_start, kWed, ctx), 50.0);
  // Due yesterday: start-by two days ago, slack -2, urgency 120.
  Task late = task("late", ymd(2026, 3, 3), 2.0, 4);
  EXPECT_DOUBLE_EQ(task_score(late, kWed, ctx), 120.0);
}

TEST(Ranking, EqualScoresPutLowerImportanceFirstAndKeepInputOrder) {
  SchedulingContext ctx = open_day();
  // Due at the end of the calendar: the urgency is so small that every score rounds to 0.
  const Date far = ymd(9999, 12, 31);
  std::vector<Task> tasks = {task("x5", far, 1, 5), task("y3", far, 1, 3), task("z3", far, 1, 3)};
  EXPECT_EQ(titles(rank_tasks(std::vector<Task>(tasks), kWed, ctx)), (Titles{"y3", "z3", "x5"}));
  // A higher score still wins over a lower importance.
  tasks.push_back(task("soon", ymd(2026, 3, 6), 1, 9));
  EXPECT_EQ(titles(rank_tasks(std::vector<Task>(tasks), kWed, ctx)),
            (Titles{"soon", "y3", "z3", "x5"}));
}

TEST(Ranking, OverridesPinPositions) {
  SchedulingContext ctx = open_day();
  std::vector<Task> tasks;
  for (int i = 0; i < 10; ++i) {
    // Earlier tasks are more urgent, so the unpinned order is t0..t9.
    tasks.push_back(task(fmt::format("t{}", i), ymd(2026, 3, 5 + i)));
  }
  tasks[9].rank_override = 1;
  tasks[0].rank_override = 50;
  EXPECT_EQ(titles(rank_tasks(std::vector<Task>(tasks), kWed, ctx)),
            (Titles{"t9", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t0"}));

  std::vector<Task> two = {task("a", ymd(2026, 3, 5)), task("b", ymd(2026, 3, 6)),
                           task("c", ymd(2026, 3, 7)), task("d", ymd(2026, 3, 8))};
  two[0].rank_override = 2;
  two[1].rank_override = 2;
  EXPECT_EQ(titles(rank_tasks(std::vector<Task>(two), kWed, ctx)), (Titles{"c", "b", "a", "d"}));

  std::vector<Task> extreme = {task("a", ymd(2026, 3, 5)), task("min"), task("max")};
  extreme[1].rank_override = std::numeric_limits<std::int64_t>::min();
  extreme[2].rank_override = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(titles(rank_tasks(std::vector<Task>(extreme), kWed, ctx)), (Titles{"min", "a", "max"}));
}

TEST(Ranking, DrawDownTakesBlocksInOrderAndNeverAddsHours) {
  std::vector<double> blocks = {1.5, 2.0, 3.0};
  draw_down_blocks(blocks, 2.5);
  EXPECT_EQ(blocks, (std::vector<double>{0.0, 1.0, 3.0}));
  draw_down_blocks(blocks, -1.0);  // an over-complete task
  draw_down_blocks(blocks, std::nan(""));
  EXPECT_EQ(blocks, (std::vector<double>{0.0, 1.0, 3.0}));
}

TEST(Ranking, AllocationRespectsBudgetFloorAndBlocks) {
  SchedulingContext ctx = open_day();
  PlanningConfig planning;
  planning.daily_effort_budget = 0.5;
  std::vector<Task> tasks = {task("a", ymd(2026, 3, 20), 3.0)};
  fill_default_slice_hours(tasks, 2.0);
  EXPECT_TRUE(allocate_capacity(tasks, kWed, ctx, planning).empty());

  // A 0.7-hour block is never used; a 0.5-hour task takes 0.5 from a larger block.
  SchedulingContext tight;
  tight.min_block_minutes = 0;
  tight.day_end = hm(9, 42);                                     // 08:00-09:42
  tight.weekday_blocks[2] = {TimeWindow{hm(8, 42), hm(8, 48)}};  // 0.7h + 0.9h
  planning.daily_effort_budget = 4.0;
  std::vector<Task> small = {task("half", ymd(2026, 3, 20), 0.5), task("big", ymd(2026, 3, 21), 3)};
  auto allocs = allocate_capacity(small, kWed, tight, planning);
  ASSERT_EQ(allocs.size(), 1u);
  EXPECT_EQ(allocs[0].task.title, "half");
  EXPECT_EQ(allocs[0].tag, "remaining");
  EXPECT_EQ(allocs[0].hours, 0.5);
  EXPECT_EQ(allocs[0].block_index, 1u);
  EXPECT_EQ(allocs[0].block_hours_before, 0.9);
  EXPECT_EQ(allocs[0].block_hours_after, 0.4);
  EXPECT_EQ(allocs[0].budget_left, 3.5);  // "big" would need 0.75 and finds none
}

TEST(Ranking, AllocationTagsMustDoAndRecurringDrawDown) {
  SchedulingContext ctx = open_day();  // one 10-hour block
  PlanningConfig planning;
  planning.daily_effort_budget = 4.0;
  planning.recurring = {{"gym", {"wed"}, 1.0}, {"choir", {"thu"}, 5.0}};
  std::vector<Task> tasks = {
      task("must", ymd(2026, 3, 4), 6.0),    // slack < 0: draws its slice (2) without budget
      task("slice", ymd(2026, 3, 20), 5.0),  // capped by its slice of 2
      task("budget", ymd(2026, 3, 21), 5.0),
      task("late", ymd(2026, 3, 22), 1.0),
  };
  fill_default_slice_hours(tasks, 2.0);
  tasks[2].slice_hours = 9.0;
  auto allocs = allocate_capacity(tasks, kWed, ctx, planning);
  ASSERT_EQ(allocs.size(), 2u);
  EXPECT_EQ(allocs[0].tag, "slice");
  EXPECT_EQ(allocs[0].hours, 2.0);
  EXPECT_EQ(allocs[0].block_hours_before, 7.0);  // 10 - 2 (must) - 1 (gym)
  EXPECT_EQ(allocs[1].tag, "budget");
  EXPECT_EQ(allocs[1].hours, 1.0);  // budget 4 - 1 (gym) - 2
  EXPECT_EQ(allocs[1].budget_left, 0.0);
}

// Under the one NaN rule a NaN budget sets no limit and a NaN effort is capped by the block.
TEST(Ranking, NaNBudgetAndEffortFollowTheSmallerOfRule) {
  SchedulingContext ctx = open_day();  // one 10-hour block
  PlanningConfig planning;
  planning.daily_effort_budget = std::nan("");
  std::vector<Task> tasks = {task("a", ymd(2026, 3, 20), 3.0), task("b", ymd(2026, 3, 21), 5.0)};
  fill_default_slice_hours(tasks, 9.0);
  auto allocs = allocate_capacity(tasks, kWed, ctx, planning);
  ASSERT_EQ(allocs.size(), 2u);
  EXPECT_EQ(allocs[0].hours, 3.0);
  EXPECT_EQ(allocs[1].hours, 5.0);
  EXPECT_TRUE(std::isnan(allocs[1].budget_left));

  planning.daily_effort_budget = 4.0;
  // Undated, so not must-do (a dated NaN effort is never covered and so starts overdue).
  std::vector<Task> odd = {task("nan", std::nullopt, std::nan(""))};
  fill_default_slice_hours(odd, 2.0);
  auto one = allocate_capacity(odd, kWed, ctx, planning);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].hours, 2.0);
  EXPECT_EQ(one[0].tag, "slice");
}

TEST(Ranking, CapacityLineShortAndLongForms) {
  SchedulingContext empty = open_day();
  empty.weekday_blocks[2] = {TimeWindow{hm(8, 0), hm(18, 0)}};
  CapacityLine none = capacity_line(empty, kWed);
  EXPECT_EQ(none.text, "Capacity today: 0h");
  EXPECT_EQ(none.capacity_hours, 0.0);

  SchedulingContext ctx = open_day();
  ctx.day_end = hm(14, 0);  // template 6 hours
  ctx.calendar_events = {{"lab", {kWed, hm(9, 0)}, {kWed, hm(11, 30)}, false}};
  CapacityLine line = capacity_line(ctx, kWed);
  EXPECT_EQ(line.text, "Capacity today: 3.5h (template 6h \u2212 2.5h calendar)");
  EXPECT_EQ(line.capacity_hours, 3.5);
  EXPECT_EQ(line.template_hours, 6.0);
  EXPECT_EQ(line.calendar_hours, 2.5);
}

TEST(Ranking, PlanDayCountsRunwayMustDoAndDeficit) {
  SchedulingContext ctx = open_day();
  ctx.day_end = hm(12, 0);  // 4 hours a day
  PlanningConfig planning;
  std::vector<Task> tasks = {task("overdue", ymd(2026, 3, 2), 3.0), task("today", kWed, 2.0),
                             task("undated")};
  DayPlan plan = plan_day(tasks, kWed, ctx, planning);
  EXPECT_EQ(plan.must_count, 2);
  EXPECT_DOUBLE_EQ(plan.must_hours, 5.0);
  EXPECT_EQ(plan.deficit_hours_x10, 10);
  // The overdue task's slice of 2 hours a day needs 3/2 and 3/1: start by 2/28.
  EXPECT_EQ(plan.runway, -4.0);
  EXPECT_EQ(plan.runway_days_count, -4);
  EXPECT_EQ(plan.capacity.capacity_hours, 4.0);
  EXPECT_EQ(titles(plan.split.must_do), (Titles{"overdue", "today"}));

  EXPECT_EQ(plan_day({task("undated")}, kWed, ctx, planning).runway, 999.0);

  // A NaN effort is ignored by "the larger of 0 and ...": no deficit, no crash.
  Task nan = task("nan", ymd(2026, 3, 2), std::nan(""));
  DayPlan odd = plan_day({nan}, kWed, ctx, planning);
  EXPECT_EQ(odd.must_count, 1);
  EXPECT_EQ(odd.deficit_hours_x10, 0);
}

}  // namespace
}  // namespace brisol::planning
