/*
 * Pins what a caller sees of each kind of rank error, and which texts pass as a run id.
 */
#include "runs/rank_error.hpp"

#include <gtest/gtest.h>

namespace brisol::runs {
namespace {

TEST(RankErrors, DisplayTextsAndExitCodes) {
  RankError id = RankErrorBadRunId{"Manual-2026-09-01T07:00:00Z"};
  EXPECT_EQ(format_rank_error(id),
            "--run-id must look like <runner>-YYYY-MM-DDTHH:MM:SSZ, got "
            "\"Manual-2026-09-01T07:00:00Z\"");
  EXPECT_EQ(rank_error_exit_code(id), 2);
  EXPECT_EQ(rank_error_name(id), "BadRunId");

  // Month 13 is only echoed: formatting quotes the given text and does not check it.
  RankError date = RankErrorBadDate{"2026-13-01"};
  EXPECT_EQ(format_rank_error(date), "--today must be an ISO date, got \"2026-13-01\"");
  EXPECT_EQ(rank_error_exit_code(date), 2);
  EXPECT_EQ(rank_error_name(date), "BadDate");

  // I/O and internal messages come out as they are, without quotes.
  RankError io = RankErrorIo{"state/today.md: permission denied"};
  EXPECT_EQ(format_rank_error(io), "state/today.md: permission denied");
  EXPECT_EQ(rank_error_exit_code(io), 1);
  EXPECT_EQ(rank_error_name(io), "Io");

  RankError internal = RankErrorInternal{"std::bad_alloc"};
  EXPECT_EQ(format_rank_error(internal), "std::bad_alloc");
  EXPECT_EQ(rank_error_exit_code(internal), 1);
  EXPECT_EQ(rank_error_name(internal), "Internal");
}

TEST(RunIdPattern, MatchesTheWholeText) {
  // The runner may itself hold hyphens, as in cloud-routine.
  for (auto ok : {"manual-2026-09-01T07:00:00Z", "local-2026-09-01T07:00:00Z",
                  "cloud-routine-2026-12-31T23:59:59Z"}) {
    EXPECT_TRUE(is_valid_run_id(ok)) << ok;
  }
  // In order: a capital letter, no seconds, no Z, no runner, an empty runner, a trailing newline,
  // a leading space, an empty text.
  for (auto bad : {"Manual-2026-09-01T07:00:00Z", "manual-2026-09-01T07:00Z",
                   "manual-2026-09-01T07:00:00", "2026-09-01T07:00:00Z", "-2026-09-01T07:00:00Z",
                   "manual-2026-09-01T07:00:00Z\n", " manual-2026-09-01T07:00:00Z", ""}) {
    EXPECT_FALSE(is_valid_run_id(bad)) << bad;
  }
}

}  // namespace
}  // namespace brisol::runs
