#include "planning/tasks.hpp"

namespace brisol::planning {

double remaining_effort(const Task& task) {
  return (1.0 - static_cast<double>(task.progress) / 100.0) * task.effort_hours;
}

}  // namespace brisol::planning
