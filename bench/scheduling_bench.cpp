// Scheduling on a busy week: free blocks of one date (template blocks, commitments, calendar
// events) and the start-by plan of a task due weeks ahead, cold and from the context's memo.
#include <benchmark/benchmark.h>

#include "planning/scheduling.hpp"

namespace {

using namespace brisol::planning;
using brisol::add_days;
using brisol::Date;
using brisol::DateTime;
using brisol::hm;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

// Gives every benchmark here the same load: three template blocks on each of the first five
// weekday entries, an afternoon commitment from Monday to Friday, and a daily evening event. Each
// source takes a different part of the day, so none hides another.
SchedulingContext busy_context() {
  SchedulingContext ctx;
  ctx.day_end = hm(21, 0);
  for (std::size_t i = 0; i < 5; ++i) {
    ctx.weekday_blocks[i] = {TimeWindow{hm(9, 0), hm(9, 50)}, TimeWindow{hm(11, 0), hm(12, 15)},
                             TimeWindow{hm(13, 30), hm(14, 20)}};
  }
  const char* days[] = {"mon", "tue", "wed", "thu", "fri"};
  for (const char* d : days) {
    ctx.commitment_entries.push_back(
        CommitmentEntry{.source_uid = "", .weekday = d, .start = hm(15, 0), .end = hm(16, 30)});
  }
  // Sixty events from 1 March reach 29 April 2026, so dates after that carry no calendar event.
  const Date base{year{2026}, month{3}, day{1}};
  for (int i = 0; i < 60; ++i) {
    const Date d = *add_days(base, i);
    ctx.calendar_events.push_back(CalendarEvent{
        .title = "event", .start = DateTime{d, hm(18, 0)}, .end = DateTime{d, hm(19, 30)}});
  }
  return ctx;
}

void BM_FreeBlocksOn(benchmark::State& state) {
  const SchedulingContext ctx = busy_context();
  // A Wednesday inside the event range, so the commitment and the calendar event both apply to
  // this date.
  const Date date{year{2026}, month{3}, day{4}};
  for (auto _ : state) {
    auto blocks = free_blocks_on(ctx, date);
    benchmark::DoNotOptimize(blocks);
  }
}
BENCHMARK(BM_FreeBlocksOn);

Task due_task(int days_ahead) {
  Task t;
  t.title = "task";
  // Counted from 4 March 2026: 30 gives 3 April, still among the events, while 120 gives 2 July,
  // well past the last one.
  t.due = DateTime{*add_days(Date{year{2026}, month{3}, day{4}}, days_ahead), hm(23, 59)};
  // Twelve hours at 1.5 per slice is eight slices' worth of work.
  t.effort_hours = 12;
  t.slice_hours = 1.5;
  return t;
}

void BM_StartByPlanCold(benchmark::State& state) {
  const Task task = due_task(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Building the context is inside the timed loop, so its cost is part of this figure.
    SchedulingContext ctx = busy_context();  // an empty memo every time
    auto plan = start_by_plan(task, ctx);
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_StartByPlanCold)->Arg(30)->Arg(120);

void BM_StartByPlanMemo(benchmark::State& state) {
  const Task task = due_task(30);
  // Built once outside the loop, so what the first iteration works out is there for the later
  // ones.
  const SchedulingContext ctx = busy_context();
  for (auto _ : state) {
    auto plan = start_by_plan(task, ctx);
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_StartByPlanMemo);

}  // namespace
