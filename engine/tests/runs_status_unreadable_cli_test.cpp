// `runs status` with a day file of the run records it cannot read: no slot is told (a run
// recorded there cannot be called missing), and it exits 1 naming the file, as the guide says.
#include <gtest/gtest.h>

#include "support/support.hpp"

namespace brisol::testing {
namespace {

TEST(RunsStatusUnreadableCli, ADayFileThatCannotBeReadExitsOneNamingIt) {
  TempDir vault;
  write_file(vault / "config/runners.yaml", "runners:\n  - name: local\n    times: ['07:00']\n");
  // A folder where the day's file belongs: any read of it fails.
  fs::create_directories(vault / "state/runs/2026-09-01.jsonl");
  auto r = run_engine({"runs", "--vault", vault.path().string(), "status"},
                      {.faketime = "2026-09-01 08:10:00", .tz = "UTC"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("brisol-engine: state/runs/2026-09-01.jsonl unreadable ("))
      << r.err;

  const std::string guide = read_file(source_dir() / "docs/guide.md");
  const auto section = guide.find("### runs step and runs status");
  ASSERT_NE(section, std::string::npos);
  const std::string text = guide.substr(section, guide.find("\n### ", section + 1) - section);
  EXPECT_NE(text.find("1 when `runs status` cannot read a day file of `state/runs/`"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace brisol::testing
