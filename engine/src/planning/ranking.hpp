// Ranking and capacity allocation: a score per task from its slack and importance, the rank
// order with the student's pinned positions (rank_override), the must-do split, the allocation
// of today's free blocks within the daily effort budget, the runway and the capacity line.
// All pure; plan_day runs the whole sequence the rank run needs in one call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "planning/scheduling.hpp"
#include "planning/tasks.hpp"
#include "text/civil.hpp"
#include "vault/config.hpp"

namespace brisol::planning {

// The planning settings of config/planning.yaml.
using RecurringBlock = vault::RecurringBlock;
using PlanningConfig = vault::PlanningConfig;

// One allocated slice of a free block.
struct Allocation {
  Task task;
  std::string tag;  // "remaining", "block", "budget" or "slice": the limit that set the size
  double hours = 0.0;
  std::size_t block_index = 0;  // in time order of today's free blocks
  double block_hours_before = 0.0;
  double block_hours_after = 0.0;
  double budget_left = 0.0;
};

struct CapacityLine {
  std::string text;
  double capacity_hours = 0.0;
  double template_hours = 0.0;
  double calendar_hours = 0.0;
};

// The ranked tasks that must be started today or earlier, in rank order. The others are not
// copied: every page and the day file walk the ranked list itself.
struct MustDoSplit {
  std::vector<Task> must_do;
};

// Whether a recurring block is scheduled on the date's weekday.
bool recurs_on(const vault::RecurringBlock& block, const Date& date);

// round2(w * u): urgency u from the slack, weight w from the importance.
double task_score(const Task& task, const Date& today, const SchedulingContext& ctx);

void fill_default_slice_hours(std::vector<Task>& tasks, double default_hours);
std::vector<Task> rank_tasks(std::vector<Task>&& tasks, const Date& today,
                             const SchedulingContext& ctx);
// Takes `hours` out of the blocks in order; asks for nothing when hours is not above 0.
void draw_down_blocks(std::vector<double>& blocks, double hours);
std::vector<Allocation> allocate_capacity(const std::vector<Task>& ranked, const Date& today,
                                          const SchedulingContext& ctx,
                                          const vault::PlanningConfig& planning);
CapacityLine capacity_line(const SchedulingContext& ctx, const Date& today);

// Everything the rank run derives from the active tasks, in the order it derives it.
struct DayPlan {
  std::vector<Task> ranked;
  std::vector<Allocation> allocations;
  double runway = 999.0;
  CapacityLine capacity;
  MustDoSplit split;
  std::int64_t runway_days_count = 0;  // runway rounded half away from zero, saturated
  std::int64_t must_count = 0;
  double must_hours = 0.0;  // summed remaining effort of the must-do tasks
  std::int64_t deficit_hours_x10 = 0;
};

// fill_default_slice_hours, rank_tasks, allocate_capacity, runway_days, capacity_line and the
// must-do split (the ranked tasks with no slack left) over the active tasks, plus the counts of
// the run's tasks step.
DayPlan plan_day(std::vector<Task> active, const Date& today, const SchedulingContext& ctx,
                 const vault::PlanningConfig& planning);

}  // namespace brisol::planning
