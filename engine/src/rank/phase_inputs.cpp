/*
 * Measures the wall-clock time since a run's start, giving zero when the clock now reads earlier
 * than that start.
 */
#include "rank/phase_inputs.hpp"

#include "platform/platform.hpp"

namespace brisol::rank {

std::chrono::nanoseconds read_elapsed_clock(std::chrono::system_clock::time_point run_start) {
  auto elapsed = platform::now() - run_start;
  if (elapsed < decltype(elapsed)::zero()) return std::chrono::nanoseconds{0};
  return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
}

}  // namespace brisol::rank
