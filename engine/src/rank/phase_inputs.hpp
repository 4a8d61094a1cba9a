// What the calendar and events phases read for now: the run's elapsed clock and the week template
// of config/week_template.yaml alone (no commitments, series or planning window yet).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "planning/scheduling.hpp"
#include "store/civil.hpp"

namespace brisol::rank {
using namespace ::brisol::planning;

using planning::CalendarEvent;
using planning::SchedulingContext;
using planning::TimeWindow;

// The time elapsed since the run's start instant (never negative when the clock steps back).
std::chrono::nanoseconds read_elapsed_clock(std::chrono::system_clock::time_point run_start);

// A time of config/week_template.yaml, read leniently: trimmed, split at colons, hour and minute
// each a decimal 0..255 (missing or unreadable: 0); not a valid time of day gives 00:00.
TimeOfDay parse_template_time(std::string_view text);

// The week template part of config/week_template.yaml: day window, shortest block and the
// per-weekday busy blocks, with defaults for anything missing or malformed. Never fails.
struct WeekTemplate {
  TimeOfDay day_start = hm(8, 0);
  TimeOfDay day_end = hm(18, 0);
  std::int64_t min_block_minutes = 45;
  std::array<std::vector<TimeWindow>, 7> weekday_blocks;  // mon..sun
};
WeekTemplate parse_week_template(const std::filesystem::path& path);

// Stand-in: the scheduling context of a vault without commitments, series or planning window:
// the given calendar events (ordered by start, end, title) and config/week_template.yaml.
SchedulingContext load_week_template(const std::filesystem::path& vault,
                                     std::vector<CalendarEvent> calendar_events);

}  // namespace brisol::rank
