/*
 * Checks both clocks against a fake platform whose instant and system zone the test sets, with a
 * temporary vault supplying the other zone.
 */
#include "planning/run_clock.hpp"

#include <gtest/gtest.h>

#include "planning/test_dates.hpp"
#include "platform/platform.hpp"
#include "support/support.hpp"

namespace brisol::planning {
namespace {

// 2026-03-05 03:30 UTC is still March 4 in Chicago but already March 5 in Berlin.
TEST(RunClock, TodayFollowsTheSystemZoneAndNowTheVaultZone) {
  platform::FakePlatform fake;
  platform::ScopedPlatform scope(fake);
  fake.clock = std::chrono::sys_days{ymd(2026, 3, 5)} + std::chrono::hours{3} +
               std::chrono::minutes{30};
  fake.zone = "Europe/Berlin";
  testing::TempDir vault;
  testing::write_file(vault / "config/ingest.yaml", "timezone: America/Chicago\n");

  // Chicago is six hours behind UTC on this date, so 03:30 becomes 21:30 on the day before.
  RunClock clock = run_clock(vault.path(), std::nullopt);
  EXPECT_EQ(clock.today, ymd(2026, 3, 5));
  EXPECT_EQ(clock.now, (DateTime{ymd(2026, 3, 4), hm(21, 30)}));

  // The pinned date wins over the Berlin date.
  EXPECT_EQ(run_clock(vault.path(), ymd(2026, 1, 2)).today, ymd(2026, 1, 2));

  fake.zone = "Not/AZone";  // unreadable system zone: UTC
  EXPECT_EQ(system_zone_today(), ymd(2026, 3, 5));
  // Eight hours behind UTC, so still the evening of March 4.
  fake.zone = "America/Los_Angeles";
  EXPECT_EQ(system_zone_today(), ymd(2026, 3, 4));
}

}  // namespace
}  // namespace brisol::planning
