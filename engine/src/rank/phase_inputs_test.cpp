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
  fake.clock = start - std::chrono::seconds{5};
  EXPECT_EQ(read_elapsed_clock(start), std::chrono::nanoseconds{0});
}

TEST(PhaseInputs, ConfiguredFeedsGetOneHonestWarningEach) {
  testing::TempDir vault;
  EXPECT_TRUE(unread_source_warnings(vault.path()).event_lines.empty());

  testing::write_file(vault / "config/ingest.yaml",
                      "timezone: America/Chicago\ncalendars:\n  - name: school\n"
                      "    ics_url: https://example.invalid/a.ics\n  - name: work\n");
  testing::write_file(vault / "config/events.yaml",
                      "sources:\n  - {name: a, type: ics, url: u, enabled: true}\n"
                      "  - {name: b, type: ics, url: u, enabled: false}\n  - {name: c}\n");
  UnreadSources w = unread_source_warnings(vault.path());
  EXPECT_EQ(w.event_lines,
            (std::vector<std::string>{
                "event feeds are not read by this build yet (1 enabled in config/events.yaml)"}));
}

}  // namespace
}  // namespace brisol::rank
