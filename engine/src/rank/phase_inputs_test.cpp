/*
 * Checks the elapsed time with a fake clock set first after the start and then before it.
 */
#include "rank/phase_inputs.hpp"

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "support/fake_platform.hpp"
#include "support/support.hpp"

namespace brisol::rank {
namespace {

TEST(PhaseInputs, ElapsedClockNeverGoesNegative) {
  platform::FakePlatform fake;
  platform::ScopedPlatform scope(fake);
  const auto start = std::chrono::system_clock::time_point{std::chrono::seconds{1000}};
  fake.clock = start + std::chrono::seconds{95};
  EXPECT_EQ(read_elapsed_clock(start), std::chrono::seconds{95});
  // The raw difference is now -5 s, as after a clock set back, and must come back as zero.
  fake.clock = start - std::chrono::seconds{5};
  EXPECT_EQ(read_elapsed_clock(start), std::chrono::nanoseconds{0});
}

}  // namespace
}  // namespace brisol::rank
