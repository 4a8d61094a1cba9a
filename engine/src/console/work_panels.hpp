// The work panels of the console: what cannot wait (`must_do`, grouped by due date), how today's
// free blocks are spent (`recommended`), the task list of a list view, today's timeline of free,
// class and busy blocks (`the_day`), the next fourteen days (`ahead`) and the task figures of the
// navigation. All are pure functions of the day's plan and the primary scheduling context.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/surface_model.hpp"
#include "console/task_rows.hpp"
#include "planning/ranking.hpp"
#include "planning/scheduling.hpp"

namespace brisol::console {

// What the work panels read, shared by every view of one build.
struct WorkInputs {
  const planning::DayPlan& plan;             // ranked, allocated and split on the primary context
  const SchedulingContext& context;          // the primary context
  const TaskNotes& notes;                    // frontmatter of the active task notes
  const planning::PlanningConfig& planning;  // its recurring blocks are the day's commitments
  const Date& today;
  const std::vector<AmendmentRecord>& amendments;  // pending amend cards, for the row badges
  const std::vector<std::string>& unreadable;      // file names of unreadable task notes
};

// "first", "second", "third", then "{n + 1}th" (block 3 is the 4th, block 21 the 22th).
std::string block_ordinal(std::size_t n);

// The slices allocated to free block `block_index`, in allocation order: the task's title, the
// slice's hours as allocated and the task's remaining hours rounded to one decimal.
std::vector<BlockTake> block_takes(const std::vector<planning::Allocation>& allocations,
                                   std::size_t block_index);

// Start text, then end text ("%H:%M" text order is time order).
bool day_block_order(const DayBlock& a, const DayBlock& b);

// The planning file's recurring blocks that fall on today's weekday, in file order, with their
// hours rounded to one decimal.
std::vector<CommitmentHours> recurring_commitments_on(const planning::PlanningConfig& planning,
                                                      const Date& today);

// The must list grouped by due-date label; `amendment_rows` are the pending amendments that make
// a task more urgent.
MustDo build_must_do(const WorkInputs& in, std::vector<AmendmentRow> amendment_rows);

Recommended build_recommended(const WorkInputs& in);

// The list panel of a horizon ("overdue", "week", "later" or "all").
ListPanel build_list(const WorkInputs& in, std::string_view horizon);

// Today's free blocks with their takes, commitment blocks clipped to the day window, calendar
// events (timed ones that coincide with a commitment shown once), class stretches and the
// all-day titles of the calendar. Accepted whole-day events are added by add_accepted_days.
TheDay build_the_day(const WorkInputs& in);

// Appends the accepted events that fill today (first <= today <= last) to `all_day`, with their
// uids in `all_day_uids`, which then starts with a null for every title already listed. Rows are
// anything with `uid`, `title`, `first` and `last` (the event card state's whole-day rows).
template <class DayRows>
void add_accepted_days(TheDay& day, const Date& today, const DayRows& rows) {
  bool padded = !day.all_day_uids.empty();
  for (const auto& row : rows) {
    if (today < row.first || row.last < today) continue;
    if (!padded) {
      day.all_day_uids.assign(day.all_day.size(), std::nullopt);
      padded = true;
    }
    day.all_day.push_back(row.title);
    day.all_day_uids.emplace_back(row.uid);
  }
}

// The fourteen days from today with the hours and items due on each (overdue work on today).
Ahead build_ahead(const std::vector<Task>& ranked, const Date& today);

// The six task entries of the navigation counts; the other four are left as they are.
void fill_task_nav_counts(NavCounts& counts, const planning::DayPlan& plan, const Date& today);

// Every work panel of the view, with the copies of their empty texts in `empty`.
void fill_work_panels(Surface& s, const WorkInputs& in, SurfaceView view,
                      std::vector<AmendmentRow> amendment_rows);

}  // namespace brisol::console
