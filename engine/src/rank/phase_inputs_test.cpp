#include "rank/phase_inputs.hpp"

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "support/fake_platform.hpp"
#include "support/support.hpp"

namespace brisol::rank {
namespace {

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
