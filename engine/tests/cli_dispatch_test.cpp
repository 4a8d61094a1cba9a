// Whole-process dispatch: checks the shell makes before a body runs.
#include <gtest/gtest.h>

#include "support/support.hpp"

namespace brisol::testing {
namespace {

// The four values each break one part of the shape: an upper-case runner, missing seconds, a
// missing Z, and a tab after an otherwise valid ID.
TEST(CliDispatch, RankRefusesARunIdOfTheWrongShapeWithExitTwo) {
  TempDir vault;
  for (std::string bad : {"Manual-2026-09-01T07:00:00Z", "manual-2026-09-01T07:00Z",
                          "manual-2026-09-01T07:00:00", "manual-2026-09-01T07:00:00Z\t"}) {
    auto r = run_engine({"rank", "--vault", vault.path().string(), "--run-id", bad});
    EXPECT_EQ(r.exit_code, 2) << bad;
    EXPECT_EQ(r.out, "");
    // The engine shows the tab escaped, so the expected text swaps that one character for a
    // backslash and a t.
    std::string shown = bad.back() == '\t' ? bad.substr(0, bad.size() - 1) + "\\t" : bad;
    EXPECT_EQ(r.err,
              "brisol-engine: --run-id must look like <runner>-YYYY-MM-DDTHH:MM:SSZ, got \"" +
                  shown + "\"\n");
  }
  EXPECT_TRUE(fs::is_empty(vault.path()));
}

}  // namespace
}  // namespace brisol::testing
