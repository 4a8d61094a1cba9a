// Task records: the fields of a note in tasks/ that ranking, scheduling, the day file and the
// console read model work on, and the tolerant loader that reads a whole tasks folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "planning/civil.hpp"

namespace brisol::planning {

struct Task {
  std::optional<std::int64_t> rank_override;
  std::optional<double> slice_hours;  // only values greater than 0 are kept
  std::string stem;                   // file name without its extension
  std::string title;
  std::string status = "active";
  std::string domain = "school";
  std::optional<std::string> course;
  std::optional<std::string> conflicts_with;
  std::optional<DateTime> due;  // a date alone stands for 23:59:00 of that day
  double effort_hours = 1.0;
  std::int64_t importance = 3;
  std::int64_t progress = 0;  // percent; not range-checked
};

// (1 - progress / 100) * effort_hours, not clamped.
double remaining_effort(const Task& task);

}  // namespace brisol::planning
