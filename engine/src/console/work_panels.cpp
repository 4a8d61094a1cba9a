/*
 * Turns the day's plan and scheduling context into the panels of the console. The plan arrives
 * already ranked, split and allocated; the code here groups, sorts, sums and words it, and changes
 * none of it. Row panels get their rows from the task row builder, while the timeline merges free
 * blocks, commitments, calendar events and fixed class time into one sorted list. Hours are
 * rounded at set points, so a panel's sum of shown figures can differ from a total made of
 * unrounded ones. The view filler builds the panels first and then copies their empty texts.
 */
#include "console/work_panels.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "console/capacity_panels.hpp"
#include "planning/number_forms.hpp"

namespace brisol::console {

namespace {

using planning::capacity_number_text;
using planning::Interval;
using planning::round1;
using planning::round2;

// The takeaway sentences of build_ahead say "fortnight" in fixed text, so this number and those
// words must change together.
constexpr std::int64_t kAheadDays = 14;

// The length of a block in hours to two decimals (the timeline's hours of everything that is not
// a free block).
double rounded_hours_between(const DateTime& start, const DateTime& end) {
  // A 20-minute event becomes 0.33.
  return round2(hours_between(start, end));
}

DayBlock timed_block(const DateTime& start, const DateTime& end, std::string kind,
                     std::string label) {
  // The last field, the takes, stays empty: only free blocks carry allocated work.
  return DayBlock{clock_text(start.time),
                  clock_text(end.time),
                  std::move(kind),
                  std::move(label),
                  rounded_hours_between(start, end),
                  {}};
}

double sum_row_hours(const std::vector<SurfaceRow>& rows) {
  // Adds the hours as the rows show them, so two rows of 0.2 give 0.4 even if each stands for
  // 0.25. The final rounding removes the small errors of adding decimal fractions in floating
  // point.
  double sum = 0.0;
  for (const auto& row : rows) sum += row.hours;
  return round1(sum);
}

bool contains(const std::vector<Interval>& intervals, const Interval& interval) {
  // Both ends must be equal; an interval that differs by a minute is another one.
  return std::find(intervals.begin(), intervals.end(), interval) != intervals.end();
}

// The count and remaining hours of the tasks in `bucket`, summed in the tasks' order.
NavCount bucket_hours_total(std::span<const Task> tasks, const Date& today,
                            std::string_view bucket) {
  // Here the unrounded remaining hours are added and rounded once: two tasks of 0.25h give 0.5,
  // not 0.4.
  std::int64_t count = 0;
  double sum = 0.0;
  for (const auto& task : tasks) {
    if (due_bucket(task.due, today) != bucket) continue;
    ++count;
    sum += planning::remaining_effort(task);
  }
  return NavCount{count, round1(sum)};
}

}  // namespace

std::string block_ordinal(std::size_t n) {
  // The index counts from zero, so the default case adds one: index 3 reads 4th.
  switch (n) {
    case 0:
      return "first";
    case 1:
      return "second";
    case 2:
      return "third";
    default:
      return fmt::format("{}th", n + 1);
  }
}

std::vector<BlockTake> block_takes(const std::vector<planning::Allocation>& allocations,
                                   std::size_t block_index) {
  // The index is a position in the list of free blocks for the day. A task with two slices in the
  // same block appears twice, as slices are not merged.
  std::vector<BlockTake> out;
  for (const auto& slice : allocations) {
    if (slice.block_index != block_index) continue;
    out.push_back(
        BlockTake{slice.task.title, slice.hours, round1(planning::remaining_effort(slice.task))});
  }
  return out;
}

bool day_block_order(const DayBlock& a, const DayBlock& b) {
  // Two blocks with the same start and end are equal here, so the stable sort of the timeline
  // leaves them in the order they were added. With the same start, the shorter block comes first.
  if (a.start != b.start) return a.start < b.start;
  return a.end < b.end;
}

std::vector<CommitmentHours> recurring_commitments_on(const planning::PlanningConfig& planning,
                                                      const Date& today) {
  std::vector<CommitmentHours> out;
  for (const auto& block : planning.recurring) {
    // The hours are rounded here, per block, and build_the_day adds these rounded values: 1.25h
    // counts as 1.2.
    if (planning::recurs_on(block, today)) out.push_back({block.name, round1(block.hours)});
  }
  return out;
}

// Groups appear in the order in which their label first occurs in the ranked must list; only the
// rows inside a group are sorted by start. A later task with a known label joins the earlier
// group.
MustDo build_must_do(const WorkInputs& in, std::vector<AmendmentRow> amendment_rows) {
  struct Group {
    std::string label;
    std::vector<TaskRow> rows;
  };
  std::vector<Group> groups;
  const auto& must = in.plan.split.must_do;
  for (const auto& task : must) {
    std::string label = must_do_group_label(task.due, in.today);
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const Group& g) { return g.label == label; });
    // The iterator is taken anew from insert, since adding a group may move the vector's storage
    // and invalidate the old one. The label is moved only here, after the search that compares
    // against it has ended.
    if (it == groups.end()) it = groups.insert(groups.end(), Group{std::move(label), {}});
    // Each row is paired with a pointer to its task in the plan, not a copy, so the must list has
    // to stay unchanged until the groups are sorted.
    it->rows.emplace_back(&task,
                          build_task_row(in.context, task, in.notes, in.today, in.amendments));
  }
  MustDo out;
  for (auto& group : groups) {
    RowGroup g;
    g.label = std::move(group.label);
    g.rows = sort_rows_by_start(in.context, std::move(group.rows));
    g.count = static_cast<std::int64_t>(g.rows.size());
    // Group hours add the rounded rows, while the panel total below rounds the plan's unrounded
    // must hours; the groups need not add up to the total.
    g.hours = sum_row_hours(g.rows);
    out.groups.push_back(std::move(g));
  }
  out.total_count = static_cast<std::int64_t>(must.size());
  out.total_hours = round1(in.plan.must_hours);
  out.amendments = std::move(amendment_rows);
  // An unreadable note could hide a task that is due, so the reassuring text needs that list to be
  // empty as well.
  if (must.empty() && out.amendments.empty() && in.unreadable.empty()) {
    out.empty_text = "Nothing is at risk today.";
  }
  return out;
}

// There is one row per allocated slice, in allocation order, so a task split over two blocks has
// two rows, each with its own reason.
Recommended build_recommended(const WorkInputs& in) {
  Recommended out;
  out.commitments = recurring_commitments_on(in.planning, in.today);
  for (const auto& slice : in.plan.allocations) {
    RecommendedRow row;
    // The empty amendment list keeps proposal badges off these rows.
    row.row = build_task_row(in.context, slice.task, in.notes, in.today, {});
    row.take_hours = slice.hours;
    row.of_hours = round1(planning::remaining_effort(slice.task));
    row.why = fmt::format("{}h in the {} free block (had {}h; {}h left after) — capped by {}",
                          capacity_number_text(slice.hours), block_ordinal(slice.block_index),
                          capacity_number_text(slice.block_hours_before),
                          capacity_number_text(slice.block_hours_after), slice.tag);
    out.rows.push_back(std::move(row));
  }
  // The must hours are taken from all of today's free hours, whatever the slices use: 10 free less
  // 1.5 leaves 8.5. With 40 must hours the difference is -30 and shows as 0.
  const double spare = planning::free_hours_on(in.context, in.today) - in.plan.must_hours;
  out.spare_hours = round1(std::max(spare, 0.0));
  if (out.rows.empty() && out.commitments.empty()) out.empty_text = "No spare capacity today.";
  return out;
}

ListPanel build_list(const WorkInputs& in, std::string_view horizon) {
  ListPanel out;
  out.horizon = std::string(horizon);
  out.rows = sort_rows_by_start(in.context, list_rows(in.plan.ranked, horizon, in.context, in.notes,
                                                      in.today, in.amendments));
  out.count = static_cast<std::int64_t>(out.rows.size());
  out.hours = sum_row_hours(out.rows);
  // A note that cannot be read gives no due date to sort it into a bucket, so it is named only
  // where no bucket is asked for.
  if (horizon == "all") {
    for (const auto& name : in.unreadable) out.unreadable.push_back("tasks/" + name);
  }
  if (out.rows.empty() && out.unreadable.empty()) out.empty_text = "Nothing here.";
  return out;
}

// Sources are read in a fixed order: free blocks, commitments, calendar, then fixed class time.
// Commitments must come before the last two, which are checked against them so that one meeting is
// not shown twice.
TheDay build_the_day(const WorkInputs& in) {
  const SchedulingContext& ctx = in.context;
  const Date& today = in.today;
  TheDay day;
  std::vector<DayBlock> blocks;

  const std::vector<Interval> free = planning::free_blocks_on(ctx, today);
  // The position n is what the slices store as their block index, so this list must match, in
  // content and order, the one the plan was allocated on.
  for (std::size_t n = 0; n < free.size(); ++n) {
    blocks.push_back(DayBlock{clock_text(free[n].start.time), clock_text(free[n].end.time), "free",
                              "open", planning::interval_hours(free[n]),
                              block_takes(in.plan.allocations, n)});
  }

  const planning::TimeWindow window = planning::day_window(ctx, today);
  const DateTime window_start{today, window.start};
  const DateTime window_end{today, window.end};

  // Commitment meetings inside the day window; a calendar event at exactly the same times as one
  // of them is the same meeting, and a class stretch equal to a clipped one is already shown.
  std::vector<Interval> commitment_given;
  std::vector<Interval> commitment_clipped;
  for (const auto& busy : planning::commitment_blocks_on(ctx, today)) {
    // Clipping may turn a block around: 05:00-07:00 against a window from 08:00 becomes
    // 08:00-07:00. The check below drops it, along with blocks left with no length.
    const Interval clipped{std::max(busy.interval.start, window_start),
                           std::min(busy.interval.end, window_end)};
    if (!(clipped.start < clipped.end)) continue;
    const planning::CommitmentEntry& entry = ctx.commitment_entries[busy.entry];
    const bool is_class = entry.kind == "class" || entry.kind == "lab";
    blocks.push_back(
        timed_block(clipped.start, clipped.end, is_class ? "class" : "busy", entry.title));
    // Both forms are kept because they are compared with different things. A calendar copy of a
    // 07:00-09:00 lab has the full times, while the class stretch for it starts at the window's
    // edge, 08:00.
    commitment_given.push_back(busy.interval);
    commitment_clipped.push_back(clipped);
  }

  for (const auto& event : ctx.calendar_events) {
    if (event.all_day) {
      // The end day of an all-day event is exclusive.
      if (event.start.date <= today && today < event.end.date) day.all_day.push_back(event.title);
      continue;
    }
    // A timed event belongs to the date on which it starts, and it keeps its own times even
    // outside the day window.
    if (event.start.date != today) continue;
    if (contains(commitment_given, Interval{event.start, event.end})) continue;
    blocks.push_back(timed_block(event.start, event.end, "busy", event.title));
  }

  // The week template's fixed blocks, as the stretches of the day window between its free gaps.
  const std::vector<Interval> gaps =
      planning::free_gaps_in_day(ctx, today, planning::weekday_blocks_on(ctx, today));
  auto add_class_stretch = [&](const DateTime& start, const DateTime& end) {
    if (contains(commitment_clipped, Interval{start, end})) return;
    blocks.push_back(timed_block(start, end, "class", "class"));
  };
  // Walks the gaps in time order and emits what lies between them. With a window of 08:00-18:00
  // and gaps 09:00-13:00 and 14:00-18:00, the stretches are 08:00-09:00 and 13:00-14:00. Without
  // gaps, the whole window is one stretch.
  DateTime cursor = window_start;
  for (const auto& gap : gaps) {
    if (cursor < gap.start) add_class_stretch(cursor, gap.start);
    cursor = gap.end;
  }
  if (cursor < window_end) add_class_stretch(cursor, window_end);

  std::stable_sort(blocks.begin(), blocks.end(), day_block_order);
  day.blocks = std::move(blocks);

  day.commitments = recurring_commitments_on(in.planning, today);
  double committed = 0.0;
  for (const auto& c : day.commitments) committed += c.hours;
  day.commitments_hours = round1(committed);
  const double open = round1(planning::free_hours_on(ctx, today) - day.commitments_hours);
  // Commitments can exceed the free time, so the figure stops at zero; the comparison also turns a
  // negative zero into a plain one.
  day.open_hours = open > 0.0 ? open : 0.0;
  if (free.empty()) day.empty_text = "No free block today.";
  return day;
}

Ahead build_ahead(const std::vector<Task>& ranked, const Date& today) {
  Ahead out;
  // Runs parallel to the buckets, which hold only text; the takeaway needs the date itself.
  std::vector<Date> dates;
  for (std::int64_t k = 0; k < kAheadDays; ++k) {
    const auto date = add_days(today, k);
    // If the calendar can go no further, the list is simply shorter; the code below uses its real
    // size, not the constant.
    if (!date) break;
    dates.push_back(*date);
    const int weekday = weekday_index(*date);
    out.buckets.push_back(AheadDay{
        format_iso_date(*date), std::string(weekday_short_name_at(weekday)), 0.0, 0, weekday >= 5});
  }
  double undated = 0.0;
  for (const auto& task : ranked) {
    const double remaining = planning::remaining_effort(task);
    if (!task.due) {
      undated += remaining;
      continue;
    }
    // Moving overdue work to today also keeps the offset from going negative, which the unsigned
    // index below relies on.
    const Date day = std::max(task.due->date, today);
    const std::int64_t offset = days_between(day, today);
    // Work due after the last bucket is left out entirely; it does not join the undated hours.
    if (offset >= static_cast<std::int64_t>(out.buckets.size())) continue;
    AheadDay& bucket = out.buckets[static_cast<std::size_t>(offset)];
    bucket.hours += remaining;
    bucket.items += 1;
  }
  // Rounding comes before the search for the peak and the clear days, so both are judged on the
  // figures shown.
  for (auto& bucket : out.buckets) bucket.hours = round1(bucket.hours);
  out.undated_hours = round1(undated);

  std::size_t peak = 0;
  for (std::size_t i = 0; i < out.buckets.size(); ++i) {
    // The strict comparison keeps the earlier day on a tie. If nothing is due, the index stays at
    // 0 and the peak is today with no hours.
    if (out.buckets[i].hours > out.buckets[peak].hours) peak = i;
    if (out.buckets[i].hours == 0.0) out.clear_days.push_back(out.buckets[i].date);
  }
  if (!out.buckets.empty()) out.peak = out.buckets[peak];

  if (out.peak.hours != 0.0) {
    const std::size_t clear = out.clear_days.size();
    out.takeaway = fmt::format(
        "{} is the wall — {}h across {} item{}, the heaviest day in a fortnight. {} clear day{}.",
        topline_date(dates[peak]), capacity_number_text(out.peak.hours), out.peak.items,
        out.peak.items == 1 ? "" : "s", clear, clear == 1 ? "" : "s");
  } else {
    out.takeaway = "Nothing due in the next fortnight.";
  }
  return out;
}

void fill_task_nav_counts(NavCounts& counts, const planning::DayPlan& plan, const Date& today) {
  // This figure follows the plan's must list, not a due bucket, so its tasks can be counted again
  // under overdue or week.
  counts.today = remaining_hours_total(plan.split.must_do);
  counts.overdue = bucket_hours_total(plan.ranked, today, "overdue");
  counts.week = bucket_hours_total(plan.ranked, today, "week");
  counts.later = bucket_hours_total(plan.ranked, today, "later");
  counts.undated = bucket_hours_total(plan.ranked, today, "undated");
  counts.all = remaining_hours_total(plan.ranked);
}

void fill_work_panels(Surface& s, const WorkInputs& in, SurfaceView view,
                      std::vector<AmendmentRow> amendment_rows) {
  s.must_do = build_must_do(in, std::move(amendment_rows));
  s.recommended = build_recommended(in);
  // The surface may have been filled for a list view before; without the reset its old list would
  // stay on a view that has none.
  s.list.reset();
  if (is_list_view(view)) s.list = build_list(in, view_name(view));
  s.the_day = build_the_day(in);
  s.ahead = build_ahead(in.plan.ranked, in.today);
  fill_task_nav_counts(s.nav_counts, in.plan, in.today);
  // These copies must come after the panels are built, since they take the texts decided there.
  s.empty.must_do = s.must_do.empty_text;
  s.empty.recommended = s.recommended.empty_text;
  s.empty.the_day = s.the_day.empty_text;
}

}  // namespace brisol::console
