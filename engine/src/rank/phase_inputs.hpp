// The run's elapsed clock, which the calendar and events phases measure their feed budgets by.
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

}  // namespace brisol::rank
