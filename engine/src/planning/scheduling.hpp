// Free time for the planner: for any date, the busy intervals (week template blocks, weekly
// commitment meetings, calendar series instances, timed calendar events), the free blocks inside
// the day window, their hours, and for a task the start-by date and its slack in days.
// Everything here is a pure function of a SchedulingContext, which is built once per run and then
// only read; free hours per date and start-by plans are memoised inside it for that reason.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "planning/tasks.hpp"
#include "text/civil.hpp"

namespace brisol::planning {

// One busy interval of a calendar (the calendar pass produces them in the vault's zone).
struct CalendarEvent {
  std::string title;
  DateTime start;
  DateTime end;
  bool all_day = false;
  friend bool operator==(const CalendarEvent&, const CalendarEvent&) = default;
};

// One weekday of one meets entry of a commitment whose level is hard or soft.
struct CommitmentEntry {
  std::string source_uid;  // empty when the commitment has none
  std::string weekday;     // "mon".."sun"
  TimeOfDay start{};
  TimeOfDay end{};
  std::optional<Date> from;   // inclusive
  std::optional<Date> until;  // inclusive
  std::string title;          // identifying texts, not read by scheduling
  std::string kind;
};

struct SeriesInstance {
  Date date;
  TimeOfDay start{};
  TimeOfDay end{};
};

// What the planner knows of one calendar series: instances inside [anchor, anchor_end).
struct SeriesWindow {
  Date anchor;
  Date anchor_end;                        // anchor plus 28 days
  std::vector<SeriesInstance> instances;  // only instances with both a start and an end time
};

struct TimeWindow {
  TimeOfDay start{};
  TimeOfDay end{};
  friend bool operator==(const TimeWindow&, const TimeWindow&) = default;
};

struct Interval {
  DateTime start;
  DateTime end;
  friend bool operator==(const Interval&, const Interval&) = default;
};

struct StartByPlan {
  bool sliced = false;  // whether the task has slice_hours
  double slice_hours = 0.0;
  double remaining_hours = 0.0;
  int days_walked = 0;
  Date start_by;
};

namespace detail {
// Memo of one run's scheduling answers; only valid while the context it lives in is unchanged.
// Hashed: a run asks for each task's plan several times (its score, the runway, the must-do
// split, the capacity and the day file), some ten thousand look-ups on a vault of 2,000 tasks.
struct ScheduleMemo {
  std::unordered_map<std::int64_t, double> free_hours;  // by day number
  // (due day number, remaining-hours bits, sliced, slice-hours bits)
  using PlanKey = std::tuple<std::int64_t, std::uint64_t, bool, std::uint64_t>;
  struct PlanKeyHash {
    std::size_t operator()(const PlanKey& k) const noexcept {
      std::uint64_t h = static_cast<std::uint64_t>(std::get<0>(k)) * 0x9E3779B97F4A7C15ULL;
      h ^= std::get<1>(k) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
      h ^= std::get<3>(k) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
      h ^= std::get<2>(k) ? 0x85EBCA6BULL : 0;
      return static_cast<std::size_t>(h);
    }
  };
  std::unordered_map<PlanKey, StartByPlan, PlanKeyHash> plans;
};
}  // namespace detail

struct SchedulingContext {
  std::vector<CalendarEvent> calendar_events;
  std::vector<CommitmentEntry> commitment_entries;
  std::array<std::vector<TimeWindow>, 7> weekday_blocks;  // by weekday_index (mon..sun)
  TimeOfDay day_start = hm(8, 0);
  TimeOfDay day_end = hm(18, 0);
  std::int64_t min_block_minutes = 45;
  std::map<std::string, SeriesWindow> series_windows;        // by source_uid
  std::array<std::optional<TimeWindow>, 7> planning_window;  // replaces the default window

  // Filled lazily by free_hours_on and start_by_plan; build the context completely first.
  mutable detail::ScheduleMemo memo;
};

struct CommitmentBusy {
  Interval interval;
  std::size_t entry;  // index into commitment_entries
};

TimeWindow day_window(const SchedulingContext& ctx, const Date& date);
std::vector<Interval> weekday_blocks_on(const SchedulingContext& ctx, const Date& date);
std::vector<CommitmentBusy> commitment_blocks_on(const SchedulingContext& ctx, const Date& date);
std::vector<Interval> free_gaps_in_day(const SchedulingContext& ctx, const Date& date,
                                       std::vector<Interval> busy);
std::vector<Interval> template_gaps_on(const SchedulingContext& ctx, const Date& date);
std::vector<Interval> free_blocks_on(const SchedulingContext& ctx, const Date& date);
double interval_hours(const Interval& interval);
double free_hours_on(const SchedulingContext& ctx, const Date& date);

// Nothing when the task has no due date. The backward walk from the due date stops at the start
// of the calendar range; effort not covered by then counts as not coverable.
std::optional<StartByPlan> start_by_plan(const Task& task, const SchedulingContext& ctx);
std::optional<Date> start_by_date(const Task& task, const SchedulingContext& ctx);
// Days from today to the start-by date; 999.0 without a due date.
double slack_days(const Task& task, const Date& today, const SchedulingContext& ctx);
// The same from the task's start-by date (nothing: no due date), where it is known already.
double slack_days(const std::optional<Date>& start_by, const Date& today);

}  // namespace brisol::planning
