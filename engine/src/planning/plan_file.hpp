// state/plan.json: the planning window of the current day (date, start, end), written once per
// day by the rank run while the student has a planning-day note, so the first run's window
// stands for the whole day.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "planning/scheduling.hpp"
#include "text/civil.hpp"

namespace brisol::planning {

// The most state/plan.json is read to: a plan is one short line, and a larger file is damage,
// written anew by the run and passed over by the read model.
inline constexpr std::uint64_t kPlanFileLimit = std::uint64_t{1} << 20;

// Keeps the file for `today` (nothing at all without a planning-day note); the warning lines
// join the run's calendar lines.
std::vector<std::string> keep_plan_file(const std::filesystem::path& vault, const Date& today,
                                        const SchedulingContext& context,
                                        bool planning_day_present);

// The file's text: {date, end, start} as canonical JSON and "\n".
std::string plan_file_text(const Date& date, const TimeWindow& window);

}  // namespace brisol::planning
