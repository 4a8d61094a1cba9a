// Tasks in one line for the console's tests: a stem, a due date some days from the Wednesday
// kWed (at 23:59; none for an undated task), the effort hours and the progress.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "planning/tasks.hpp"
#include "support/test_dates.hpp"

namespace brisol::console {

inline planning::Task task(std::string stem, std::optional<int> due_in_days, double effort,
                           std::int64_t progress = 0) {
  planning::Task t;
  t.stem = stem;
  t.title = "Title " + stem;
  t.effort_hours = effort;
  t.progress = progress;
  if (due_in_days) t.due = DateTime{*add_days(kWed, *due_in_days), hm(23, 59)};
  return t;
}

}  // namespace brisol::console
