/*
 * Ranks the active tasks and turns the ranking into today's allocations. Scoring sorts the tasks,
 * pins move chosen ones into place, and the slack of each ranked task then drives the must-do
 * split, the allocation and the runway. Slack vectors are matched to the ranked list by index, so
 * they must be computed after ranking and the list must keep its order from then on. The
 * allocation keeps a working copy of the free block lengths, which must-do tasks and recurring
 * blocks reduce before the other tasks get a share.
 */
#include "planning/ranking.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "planning/number_forms.hpp"

namespace brisol::planning {

namespace {

// In hours. Blocks shorter than this are passed over, and allocation ends once the budget drops
// below it.
constexpr double kMinSlice = 0.75;

// Sorting these small records instead of the tasks lets rank_tasks move each task just once, by
// index.
struct ScoreRecord {
  double score;
  std::int64_t importance;
  std::size_t index;
};

// Score descending, then importance ascending (the negated importance descending, compared
// without negating so that the minimum integer is safe).
bool score_order(const ScoreRecord& a, const ScoreRecord& b) {
  if (a.score != b.score) return a.score > b.score;
  return a.importance < b.importance;
}

// Slack 4 gives 10, slack 0 gives 50 and slack -2 gives 120. Non-negative slack tops out at 50
// while negative slack starts above 100, so at equal importance an overdue task outranks the rest.
double urgency(double slack) {
  if (slack < 0) return std::fabs(slack) * 10.0 + 100.0;
  return 50.0 / (slack + 1.0);
}

double capped(double hours, const Task& task) {
  return task.slice_hours ? smaller_of(hours, *task.slice_hours) : hours;
}

}  // namespace

bool recurs_on(const vault::RecurringBlock& block, const Date& date) {
  const std::string_view key = weekday_key_of(date);
  return std::find(block.days.begin(), block.days.end(), key) != block.days.end();
}

// Importance 4 gives weight 1.0 and importance 9 gives 1.5, so higher importance raises the score
// even though score_order puts the lower importance first on a tie.
double task_score(const Task& task, const Date& today, const SchedulingContext& ctx) {
  const double w = static_cast<double>(task.importance) * 0.1 + 0.6;
  return round2(w * urgency(slack_days(task, today, ctx)));
}

// Has to run before scoring: the slice caps the hours counted per day in start_by_plan, so it
// changes the slack.
void fill_default_slice_hours(std::vector<Task>& tasks, double default_hours) {
  for (auto& t : tasks) {
    if (!t.slice_hours) t.slice_hours = default_hours;
  }
}

std::vector<Task> rank_tasks(std::vector<Task>&& tasks, const Date& today,
                             const SchedulingContext& ctx) {
  std::vector<ScoreRecord> records;
  records.reserve(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    records.push_back({task_score(tasks[i], today, ctx), tasks[i].importance, i});
  }
  // Stable, so tasks equal in both score and importance keep their input order.
  std::stable_sort(records.begin(), records.end(), score_order);

  std::vector<Task> order;
  std::vector<Task> pinned;
  order.reserve(tasks.size());
  for (const auto& r : records) {
    (tasks[r.index].rank_override ? pinned : order).push_back(std::move(tasks[r.index]));
  }
  // Pinned tasks arrive here in score order, and the stable sort keeps that order among equal
  // overrides.
  std::stable_sort(pinned.begin(), pinned.end(), [](const Task& a, const Task& b) {
    return *a.rank_override < *b.rank_override;
  });
  // Pins go in by ascending override, each into the list as it stands by then. With two pins on
  // rank 2, the second is inserted in front of the first and pushes it to rank 3.
  for (auto& t : pinned) {
    const std::int64_t ro = *t.rank_override;
    // Compare before subtracting: the override may be the smallest integer.
    std::size_t pos;
    if (ro <= 1) {
      pos = 0;
    } else if (static_cast<std::uint64_t>(ro - 1) > order.size()) {
      // A rank past the end lands last; order.size() already counts the pins inserted before this
      // one.
      pos = order.size();
    } else {
      pos = static_cast<std::size_t>(ro - 1);
    }
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(pos), std::move(t));
  }
  return order;
}

namespace {

// The slack of each ranked task, in rank order: the day plan asks for it several times.
std::vector<double> slacks_of(const std::vector<Task>& ranked, const Date& today,
                              const SchedulingContext& ctx) {
  std::vector<double> slack(ranked.size());
  for (std::size_t i = 0; i < ranked.size(); ++i) slack[i] = slack_days(ranked[i], today, ctx);
  return slack;
}

MustDoSplit must_do_of(const std::vector<Task>& ranked, const std::vector<double>& slack) {
  MustDoSplit split;
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    // Slack 0 means the start-by date is today, so it counts as must-do.
    if (slack[i] <= 0) split.must_do.push_back(ranked[i]);
  }
  return split;
}

}  // namespace

// Empties earlier blocks before touching later ones. Hours left over once the blocks run out are
// dropped.
void draw_down_blocks(std::vector<double>& blocks, double hours) {
  // Nothing to take: a finished or over-complete task must not add hours to a block.
  if (!(hours > 0)) return;
  double rest = hours;
  for (auto& block : blocks) {
    const double take = smaller_of(rest, block);
    block = round2(block - take);
    rest = rest - take;
    if (rest <= 0) break;
  }
}

namespace {

// Gives each task that is not must-do at most one slice, from the first block that suits it.
// Must-do tasks use up block time but leave the budget alone; recurring blocks reduce both. The
// slack vector must be parallel to ranked.
std::vector<Allocation> allocate_with_slack(const std::vector<Task>& ranked,
                                            const std::vector<double>& slack, const Date& today,
                                            const SchedulingContext& ctx,
                                            const vault::PlanningConfig& planning) {
  // The must-do split of the ranked tasks, as flags: must-do tasks draw on the blocks first,
  // the others are then allocated in rank order.
  std::vector<bool> must(ranked.size());
  for (std::size_t i = 0; i < ranked.size(); ++i) must[i] = slack[i] <= 0;
  // Used-up blocks stay in the vector at 0 hours, so an index here still names the same free block
  // in Allocation::block_index.
  std::vector<double> blocks;
  for (const auto& b : free_blocks_on(ctx, today)) blocks.push_back(interval_hours(b));
  double budget = planning.daily_effort_budget;

  for (std::size_t i = 0; i < ranked.size(); ++i) {
    if (must[i]) draw_down_blocks(blocks, capped(remaining_effort(ranked[i]), ranked[i]));
  }
  for (const auto& r : planning.recurring) {
    if (!recurs_on(r, today)) continue;
    draw_down_blocks(blocks, r.hours);
    budget = round2(budget - r.hours);
  }

  std::vector<Allocation> out;
  for (std::size_t at = 0; at < ranked.size(); ++at) {
    if (must[at]) continue;
    const Task& t = ranked[at];
    // The budget can't grow again inside this loop, so no later task could fit either. A NaN
    // budget compares false and sets no limit.
    if (budget < kMinSlice) break;
    const double v = remaining_effort(t);
    // A task with 0.5 hours remaining may take a slice of 0.5, while one with 3 hours remaining
    // needs at least 0.75.
    const double floor = smaller_of(v, kMinSlice);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const double w = blocks[i];
      if (w < kMinSlice) continue;
      const double x = capped(smaller_of(smaller_of(v, w), budget), t);
      const double hours = round2(x);
      // A finished task has nothing remaining and drops out here for every block.
      if (hours <= 0 || hours < floor) continue;
      // Several limits can coincide, and the first match names the slice: 2 hours remaining under
      // a slice cap of 2 is tagged "remaining".
      std::string tag = hours == round2(v)        ? "remaining"
                        : hours == round2(w)      ? "block"
                        : hours == round2(budget) ? "budget"
                                                  : "slice";
      blocks[i] = round2(w - hours);
      budget = round2(budget - hours);
      out.push_back(Allocation{t, std::move(tag), hours, i, w, blocks[i], budget});
      // One slice per task: 5 hours remaining with a cap of 2 yields 2 hours today, and the rest
      // stays unallocated.
      break;
    }
  }
  return out;
}

// The smallest slack among tasks with a due date, or 999 when there are none. The flag lets the
// first dated task replace the 999 even if its own slack is larger.
double runway_of(const std::vector<Task>& ranked, const std::vector<double>& slack) {
  bool any = false;
  double best = 999.0;
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    if (!ranked[i].due) continue;
    best = any ? std::min(best, slack[i]) : slack[i];
    any = true;
  }
  return best;
}

}  // namespace

std::vector<Allocation> allocate_capacity(const std::vector<Task>& ranked, const Date& today,
                                          const SchedulingContext& ctx,
                                          const vault::PlanningConfig& planning) {
  return allocate_with_slack(ranked, slacks_of(ranked, today, ctx), today, ctx, planning);
}

// Applies the same minimum block length to the template gaps as free_blocks_on does, so the
// difference is what calendar events cost. That can exceed their length: in a day from 8:00 to
// 14:00 with a 45-minute minimum, an event from 8:30 to 10:00 also loses the half hour before it,
// so 6 hours become 4.
CapacityLine capacity_line(const SchedulingContext& ctx, const Date& today) {
  CapacityLine line;
  line.capacity_hours = round2(free_hours_on(ctx, today));
  const double min_hours = static_cast<double>(ctx.min_block_minutes) / 60.0;
  double template_sum = 0.0;
  for (const auto& g : template_gaps_on(ctx, today)) {
    const double h = interval_hours(g);
    if (h >= min_hours) template_sum += h;
  }
  line.template_hours = round2(template_sum);
  // Half of the last shown decimal, so floating-point noise doesn't bring up the long form.
  if (line.template_hours - line.capacity_hours > 0.005) {
    line.calendar_hours = round2(line.template_hours - line.capacity_hours);
    line.text = fmt::format("Capacity today: {}h (template {}h \u2212 {}h calendar)",
                            capacity_number_text(line.capacity_hours),
                            capacity_number_text(line.template_hours),
                            capacity_number_text(line.calendar_hours));
  } else {
    line.calendar_hours = 0.0;
    line.text = fmt::format("Capacity today: {}h", capacity_number_text(line.capacity_hours));
  }
  return line;
}

DayPlan plan_day(std::vector<Task> active, const Date& today, const SchedulingContext& ctx,
                 const vault::PlanningConfig& planning) {
  DayPlan plan;
  fill_default_slice_hours(active, planning.slice_hours);
  plan.ranked = rank_tasks(std::move(active), today, ctx);
  // Computed once from the final order and shared by the allocation, the runway and the must-do
  // split.
  const std::vector<double> slack = slacks_of(plan.ranked, today, ctx);
  plan.allocations = allocate_with_slack(plan.ranked, slack, today, ctx, planning);
  plan.runway = runway_of(plan.ranked, slack);
  plan.capacity = capacity_line(ctx, today);
  plan.split = must_do_of(plan.ranked, slack);
  plan.runway_days_count = round_to_int64(plan.runway);
  plan.must_count = static_cast<std::int64_t>(plan.split.must_do.size());
  // Sums the full remaining effort, not the slice that the allocation draws for today.
  for (const auto& t : plan.split.must_do) plan.must_hours += remaining_effort(t);
  // Tenths of an hour: 5 must-do hours against a capacity of 4 give 10. Spare capacity gives 0,
  // not a negative deficit.
  plan.deficit_hours_x10 =
      round_to_int64(larger_of(0.0, plan.must_hours - plan.capacity.capacity_hours) * 10.0);
  return plan;
}

}  // namespace brisol::planning
