/*
 * Works out free time by subtraction and then walks it backwards to find when a task must start.
 * Template blocks and commitments are cut from the day window first, calendar events next, and
 * pieces that are too short are dropped last. free_hours_on sums what is left of a day,
 * start_by_plan adds up those sums from the due date back, and slack_days measures the result
 * against today. Both free_hours_on and start_by_plan store their answers in the context's memo,
 * so the context must not change after the first call.
 */
#include "planning/scheduling.hpp"

#include <algorithm>
#include <bit>
#include <set>

#include "planning/number_forms.hpp"

namespace brisol::planning {

namespace {

DateTime at(const Date& date, TimeOfDay t) { return DateTime{date, t}; }

// interval_order: start, then end.
bool interval_order(const Interval& a, const Interval& b) {
  if (a.start != b.start) return a.start < b.start;
  return a.end < b.end;
}

std::int64_t day_number(const Date& d) {
  return std::chrono::sys_days{d}.time_since_epoch().count();
}

}  // namespace

TimeWindow day_window(const SchedulingContext& ctx, const Date& date) {
  const auto& slot = ctx.planning_window[static_cast<std::size_t>(weekday_index(date))];
  if (slot) return *slot;
  return TimeWindow{ctx.day_start, ctx.day_end};
}

std::vector<Interval> weekday_blocks_on(const SchedulingContext& ctx, const Date& date) {
  std::vector<Interval> out;
  for (const auto& block : ctx.weekday_blocks[static_cast<std::size_t>(weekday_index(date))]) {
    out.push_back(Interval{at(date, block.start), at(date, block.end)});
  }
  return out;
}

// Inside a series window the dated instances replace the weekly pattern, so a week without an
// instance leaves the time free. Outside the window the weekday entries apply.
std::vector<CommitmentBusy> commitment_blocks_on(const SchedulingContext& ctx, const Date& date) {
  std::vector<CommitmentBusy> out;
  std::set<std::string> seen;
  const std::string_view key = weekday_key_of(date);
  for (std::size_t i = 0; i < ctx.commitment_entries.size(); ++i) {
    const CommitmentEntry& entry = ctx.commitment_entries[i];
    if (entry.from && date < *entry.from) continue;
    if (entry.until && *entry.until < date) continue;
    auto series = ctx.series_windows.find(entry.source_uid);
    if (series != ctx.series_windows.end() && series->second.anchor <= date &&
        date < series->second.anchor_end) {
      // Several weekday entries can share one source_uid; the first one in force adds all of the
      // day's instances, and the others must not add them again.
      if (!seen.insert(entry.source_uid).second) continue;
      for (const auto& inst : series->second.instances) {
        if (inst.date == date && inst.start < inst.end) {
          out.push_back(CommitmentBusy{Interval{at(date, inst.start), at(date, inst.end)}, i});
        }
      }
      continue;
    }
    if (entry.end <= entry.start || entry.weekday != key) continue;
    out.push_back(CommitmentBusy{Interval{at(date, entry.start), at(date, entry.end)}, i});
  }
  return out;
}

// Sweeps a cursor through the sorted busy intervals, which may overlap or reach outside the
// window. With a window of 8 to 18 and busy times 9 to 11 and 10 to 12, the gaps are 8 to 9 and 12
// to 18.
std::vector<Interval> free_gaps_in_day(const SchedulingContext& ctx, const Date& date,
                                       std::vector<Interval> busy) {
  std::stable_sort(busy.begin(), busy.end(), interval_order);
  const TimeWindow window = day_window(ctx, date);
  const DateTime w0 = at(date, window.start);
  const DateTime w1 = at(date, window.end);
  std::vector<Interval> gaps;
  if (!(w0 < w1)) return gaps;
  DateTime cursor = w0;
  for (const auto& b : busy) {
    const DateTime clip = std::min(b.start, w1);
    if (cursor < clip) gaps.push_back(Interval{cursor, clip});
    // An interval nested in an earlier one ends sooner, and without the max it would pull the
    // cursor back into busy time.
    cursor = std::max(cursor, b.end);
  }
  if (cursor < w1) gaps.push_back(Interval{cursor, w1});
  return gaps;
}

std::vector<Interval> template_gaps_on(const SchedulingContext& ctx, const Date& date) {
  std::vector<Interval> busy = weekday_blocks_on(ctx, date);
  for (auto& c : commitment_blocks_on(ctx, date)) busy.push_back(c.interval);
  return free_gaps_in_day(ctx, date, std::move(busy));
}

std::vector<Interval> free_blocks_on(const SchedulingContext& ctx, const Date& date) {
  std::vector<Interval> blocks = template_gaps_on(ctx, date);
  for (const auto& ev : ctx.calendar_events) {
    if (ev.all_day || !(ev.start < ev.end)) continue;
    std::vector<Interval> next;
    // The blocks don't overlap, so an event can split at most one of them in two.
    next.reserve(blocks.size() + 1);
    for (const auto& b : blocks) {
      if (ev.end <= b.start || ev.start >= b.end) {
        next.push_back(b);
        continue;
      }
      // Both conditions hold when the event lies inside the block: 8:00 to 14:00 with an event
      // from 9:00 to 11:30 leaves 8:00 to 9:00 and 11:30 to 14:00.
      if (b.start < ev.start) next.push_back(Interval{b.start, ev.start});
      if (ev.end < b.end) next.push_back(Interval{ev.end, b.end});
    }
    blocks = std::move(next);
  }
  const double min_hours = static_cast<double>(ctx.min_block_minutes) / 60.0;
  // Filtered after all events are cut out, because each cut can leave a piece below the minimum.
  std::erase_if(blocks, [&](const Interval& b) { return !(interval_hours(b) >= min_hours); });
  return blocks;
}

double interval_hours(const Interval& interval) {
  return hours_between(interval.start, interval.end);
}

// Writes to the memo despite the const reference, so concurrent calls on one context need outside
// locking.
double free_hours_on(const SchedulingContext& ctx, const Date& date) {
  const std::int64_t key = day_number(date);
  auto hit = ctx.memo.free_hours.find(key);
  if (hit != ctx.memo.free_hours.end()) return hit->second;
  double sum = 0.0;
  for (const auto& b : free_blocks_on(ctx, date)) sum += interval_hours(b);
  ctx.memo.free_hours.emplace(key, sum);
  return sum;
}

// Counts the due date itself as a working day and returns the day before the earliest day needed.
// With 5 hours remaining, a slice of 2 and ample free time, a task due March 10 uses the 10th, 9th
// and 8th, so it must start by March 7.
std::optional<StartByPlan> start_by_plan(const Task& task, const SchedulingContext& ctx) {
  if (!task.due) return std::nullopt;
  StartByPlan plan;
  plan.sliced = task.slice_hours.has_value();
  plan.slice_hours = task.slice_hours.value_or(0.0);
  plan.remaining_hours = remaining_effort(task);
  const Date due = task.due->date;

  // Tasks with the same due date, remaining effort and slice share one plan. Comparing bit
  // patterns lets a NaN effort find its own entry, which comparing doubles would not.
  const detail::ScheduleMemo::PlanKey key{
      day_number(due), std::bit_cast<std::uint64_t>(plan.remaining_hours), plan.sliced,
      std::bit_cast<std::uint64_t>(plan.slice_hours)};
  auto hit = ctx.memo.plans.find(key);
  if (hit != ctx.memo.plans.end()) return hit->second;

  double sum = 0.0;
  bool covered = false;
  std::optional<Date> last_examined;
  int k = 0;
  while (k < 365) {
    // Day k + 1 is the due date minus k days; the walk ends at the start of the calendar.
    std::optional<Date> day = in_calendar_range(due) ? add_days(due, -k) : std::nullopt;
    if (!day) break;
    ++k;
    last_examined = day;
    double hours = free_hours_on(ctx, *day);
    if (plan.sliced) hours = smaller_of(hours, plan.slice_hours);
    sum += hours;
    // A NaN effort makes this false on each day, so the walk runs to its limit and the task counts
    // as not covered.
    if (sum >= plan.remaining_hours) {
      covered = true;
      break;
    }
  }
  plan.days_walked = k;
  std::optional<Date> start_by;
  if (covered) {
    start_by = add_days(*last_examined, -1);
  } else if (in_calendar_range(due)) {
    // One day earlier than the latest covered result: cover found on the 365th day gives the due
    // date minus 365.
    start_by = add_days(due, -366);
  }
  // Below the calendar range the start-by date stays at its first day.
  plan.start_by = start_by.value_or(kMinDate);
  ctx.memo.plans.emplace(key, plan);
  return plan;
}

std::optional<Date> start_by_date(const Task& task, const SchedulingContext& ctx) {
  auto plan = start_by_plan(task, ctx);
  if (!plan) return std::nullopt;
  return plan->start_by;
}

double slack_days(const Task& task, const Date& today, const SchedulingContext& ctx) {
  return slack_days(start_by_date(task, ctx), today);
}

// Negative once the start-by date has passed: March 2 seen from March 4 gives -2.
double slack_days(const std::optional<Date>& start_by, const Date& today) {
  if (!start_by) return 999.0;
  return static_cast<double>(days_between(*start_by, today));
}

}  // namespace brisol::planning
