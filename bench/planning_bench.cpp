// Ranking a large task list against a busy week: the start-by walk looks at up to 365 dates per
// task, so free hours per date and plans per (due, effort, slice) are memoised within a context.
#include <benchmark/benchmark.h>

#include "planning/ranking.hpp"
#include "planning/today.hpp"

namespace {

using namespace brisol::planning;
using brisol::add_days;
using brisol::Date;
using brisol::DateTime;
using brisol::hm;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

SchedulingContext busy_week() {
  SchedulingContext ctx;
  for (std::size_t i = 0; i < 5; ++i) {
    ctx.weekday_blocks[i] = {TimeWindow{hm(9, 0), hm(10, 15)}, TimeWindow{hm(13, 0), hm(14, 0)}};
  }
  const char* days[] = {"mon", "wed", "fri"};
  for (const char* d : days) {
    ctx.commitment_entries.push_back(
        CommitmentEntry{.source_uid = "", .weekday = d, .start = hm(15, 0), .end = hm(16, 30)});
  }
  return ctx;
}

std::vector<Task> many_tasks(int n) {
  std::vector<Task> tasks;
  const Date base{year{2026}, month{3}, day{4}};
  for (int i = 0; i < n; ++i) {
    Task t;
    t.title = "Task number " + std::to_string(i) + " of the course reading list";
    t.due = DateTime{*add_days(base, i % 120 - 20), hm(23, 59)};
    t.effort_hours = 0.5 + (i % 9);
    t.progress = (i % 4) * 25;
    t.importance = i % 5;
    tasks.push_back(t);
  }
  return tasks;
}

void BM_PlanDay(benchmark::State& state) {
  const std::vector<Task> tasks = many_tasks(static_cast<int>(state.range(0)));
  const Date today{year{2026}, month{3}, day{4}};
  brisol::vault::PlanningConfig planning;
  for (auto _ : state) {
    SchedulingContext ctx = busy_week();  // a fresh memo each run, as in one rank run
    DayPlan plan = plan_day(tasks, today, ctx, planning);
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_PlanDay)->Arg(100)->Arg(2000);

// The day file of a planned day: a line for every active task.
void BM_RenderToday(benchmark::State& state) {
  const std::vector<Task> tasks = many_tasks(static_cast<int>(state.range(0)));
  const Date today{year{2026}, month{3}, day{4}};
  brisol::vault::PlanningConfig planning;
  SchedulingContext ctx = busy_week();
  const DayPlan plan = plan_day(tasks, today, ctx, planning);
  const TodayInputs in{.today = today,
                       .now = DateTime{today, hm(8, 0)},
                       .runner = "manual",
                       .plan = plan,
                       .context = ctx,
                       .planning = planning};
  for (auto _ : state) {
    std::string text = render_today(in);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_RenderToday)->Arg(2000);

}  // namespace
