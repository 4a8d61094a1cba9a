// The planning names the rank passes share (calendar events, the scheduling context, time
// windows).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "planning/scheduling.hpp"
#include "text/civil.hpp"

namespace brisol::rank {

using planning::CalendarEvent;
using planning::SchedulingContext;
using planning::TimeWindow;

}  // namespace brisol::rank
