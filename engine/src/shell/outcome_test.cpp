#include "shell/outcome.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace brisol {
namespace {

TEST(PrintOutcome, LinesGoToStandardOutputWithExitZero) {
  std::ostringstream out, err;
  EXPECT_EQ(print_outcome(CommandLines{"set status", "set title"}, out, err), 0);
  EXPECT_EQ(out.str(), "set status\nset title\n");
  EXPECT_EQ(err.str(), "");

  std::ostringstream out2, err2;
  EXPECT_EQ(print_outcome(CommandLines{}, out2, err2), 0);
  EXPECT_EQ(out2.str() + err2.str(), "");
}

TEST(PrintOutcome, ErrorsGoToStandardErrorWithTheirKindsCode) {
  std::ostringstream out, err;
  EXPECT_EQ(print_outcome(outcome_error(CommandError::runtime("no note x")), out, err), 1);
  EXPECT_EQ(err.str(), "brisol-engine: no note x\n");
  EXPECT_EQ(out.str(), "");

  std::ostringstream out2, err2;
  EXPECT_EQ(print_outcome(outcome_error(CommandError::usage("bad --counts")), out2, err2), 2);
  EXPECT_EQ(err2.str(), "brisol-engine: bad --counts\n");
}

TEST(Quoted, EscapesLikeTheMessagesShowGivenValues) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"2026-13-01", R"("2026-13-01")"},
      {"", R"("")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"it's", R"("it's")"},
      {std::string_view("t\tr\rn\nz\0", 8), R"("t\tr\rn\nz\0")"},
      {"\x1b[1m\x7f", R"("\u{1b}[1m\u{7f}")"},
      {"caf\xc3\xa9 \xce\xb1", "\"caf\xc3\xa9 \xce\xb1\""},  // letters stay
      {"e\xcc\x81", R"("e\u{301}")"},                        // combining acute accent
      {"a\xc2\xa0"
       "b",
       R"("a\u{a0}b")"},                             // no-break space
      {"\xe2\x80\x8b", R"("\u{200b}")"},             // zero-width space (format)
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji is a symbol
      {"x\xff", R"("x\xff")"},                       // a byte that is not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(quoted(c.in), c.want) << c.in;
}

TEST(WindowsPathText, WritesBackslashes) {
  EXPECT_EQ(windows_path_text("archive/tasks/a-2.md"), "archive\\tasks\\a-2.md");
  EXPECT_EQ(windows_path_text("a.md"), "a.md");
}

TEST(RankErrors, DisplayTextsAndExitCodes) {
  RankError id = RankErrorBadRunId{"Manual-2026-09-01T07:00:00Z"};
  EXPECT_EQ(format_rank_error(id),
            "--run-id must look like <runner>-YYYY-MM-DDTHH:MM:SSZ, got "
            "\"Manual-2026-09-01T07:00:00Z\"");
  EXPECT_EQ(rank_error_exit_code(id), 2);
  EXPECT_EQ(rank_error_name(id), "BadRunId");

  RankError date = RankErrorBadDate{"2026-13-01"};
  EXPECT_EQ(format_rank_error(date), "--today must be an ISO date, got \"2026-13-01\"");
  EXPECT_EQ(rank_error_exit_code(date), 2);
  EXPECT_EQ(rank_error_name(date), "BadDate");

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
  for (auto ok : {"manual-2026-09-01T07:00:00Z", "local-2026-09-01T07:00:00Z",
                  "cloud-routine-2026-12-31T23:59:59Z"}) {
    EXPECT_TRUE(is_valid_run_id(ok)) << ok;
  }
  for (auto bad : {"Manual-2026-09-01T07:00:00Z", "manual-2026-09-01T07:00Z",
                   "manual-2026-09-01T07:00:00", "2026-09-01T07:00:00Z", "-2026-09-01T07:00:00Z",
                   "manual-2026-09-01T07:00:00Z\n", " manual-2026-09-01T07:00:00Z", ""}) {
    EXPECT_FALSE(is_valid_run_id(bad)) << bad;
  }
}

}  // namespace
}  // namespace brisol
