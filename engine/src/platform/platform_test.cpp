/*
 * Tests the swapping of platforms and the elapsed-time arithmetic against a scripted fake, and
 * entropy and the zone name against the real system. The fake's fields are set directly, and a
 * ScopedPlatform puts it in force, so the free functions under test reach it through current().
 */
#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <array>

#include "support/fake_platform.hpp"

namespace brisol::platform {
namespace {

TEST(Platform, FakeIsInstalledForTheGuardOnly) {
  FakePlatform fake;
  fake.clock = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4};
  fake.environment["BRISOL_DEVICE"] = "desk";
  {
    ScopedPlatform guard(fake);
    EXPECT_EQ(now(), fake.clock);
    EXPECT_EQ(current().env("BRISOL_DEVICE"), "desk");
    EXPECT_EQ(current().env("HOME"), std::nullopt);
    std::array<std::byte, 3> b{};
    ASSERT_TRUE(current().fill_random(b));
    EXPECT_EQ(b[2], std::byte{2});
  }
  // The inner block ended the guard, so now() is back on the system clock, no longer the pinned 4
  // March 2026.
  EXPECT_NE(now(), fake.clock);
}

TEST(Platform, ElapsedClockRunsOnTheMonotonicClockAndNeverGoesNegative) {
  FakePlatform fake;
  ScopedPlatform scope(fake);
  const auto start = std::chrono::steady_clock::time_point{std::chrono::seconds{1000}};
  fake.monotonic = start + std::chrono::seconds{95};
  fake.clock -= std::chrono::hours{1};  // a stepped wall clock changes nothing
  EXPECT_EQ(read_elapsed_clock(start), std::chrono::seconds{95});
  // A start five seconds ahead of the clock gives -5 s, which is clamped to zero.
  fake.monotonic = start - std::chrono::seconds{5};
  EXPECT_EQ(read_elapsed_clock(start), std::chrono::nanoseconds{0});
}

TEST(Platform, RealEntropyAndZone) {
  std::array<std::byte, 32> a{}, b{};
  ASSERT_TRUE(current().fill_random(a));
  ASSERT_TRUE(current().fill_random(b));
  EXPECT_NE(a, b);
  EXPECT_FALSE(current().system_zone_name().empty());
}

}  // namespace
}  // namespace brisol::platform
