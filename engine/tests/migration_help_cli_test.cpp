// The migration program's own help: what a student finds with --help, where the rank run's
// "unmigrated" sends them.
#include <gtest/gtest.h>

#include <string>

#include "support/support.hpp"

namespace brisol::testing {
namespace {

TEST(MigrationHelp, HelpPrintsWhatItDoesAndWhereTheGuideIsWithExitZero) {
  TempDir dir;
  for (const char* flag : {"--help", "-h"}) {
    const auto r = run_program({migration_program().string(), flag}, {.cwd = dir.path()});
    EXPECT_EQ(r.exit_code, 0) << flag;
    EXPECT_EQ(r.err, "") << flag;
    EXPECT_TRUE(r.out.starts_with("usage: scripts/migrate_s1 VAULT\n\n")) << r.out;
    EXPECT_NE(r.out.find("Exit status: 0 done, 1 the vault cannot be\nread"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("docs/guide.md"), std::string::npos) << r.out;
  }
  // Help is no vault: nothing is made where it ran.
  EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{});
  // Anything else that starts with "-" is still a wrong command line.
  const auto wrong = run_program({migration_program().string(), "--vault"});
  EXPECT_EQ(wrong.exit_code, 2);
  EXPECT_EQ(wrong.err, "usage: scripts/migrate_s1 VAULT\n");
}

}  // namespace
}  // namespace brisol::testing
