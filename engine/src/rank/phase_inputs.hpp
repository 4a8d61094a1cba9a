// What the calendar and events phases read for now: the run's elapsed clock and one honest
// warning for configured event feeds, which this build does not read.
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

// Warnings for sources this build does not read yet: enabled event sources in
// config/events.yaml. Empty for a vault that configures none.
struct UnreadSources {
  std::vector<std::string> event_lines;
};
UnreadSources unread_source_warnings(const std::filesystem::path& vault);

}  // namespace brisol::rank
