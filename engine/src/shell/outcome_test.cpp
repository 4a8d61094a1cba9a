/*
 * Checks the printed text, the chosen stream and the exit code of print_outcome by passing string
 * streams in place of the process's own, and the slash replacement of windows_path_text.
 */
#include "shell/outcome.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace brisol::shell {
namespace {

TEST(PrintOutcome, LinesGoToStandardOutputWithExitZero) {
  std::ostringstream out, err;
  EXPECT_EQ(print_outcome(CommandLines{"set status", "set title"}, out, err), 0);
  EXPECT_EQ(out.str(), "set status\nset title\n");
  EXPECT_EQ(err.str(), "");

  std::ostringstream out2, err2;
  EXPECT_EQ(print_outcome(CommandLines{}, out2, err2), 0);
  // Joining both streams checks in one step that neither received even a blank line.
  EXPECT_EQ(out2.str() + err2.str(), "");
}

TEST(PrintOutcome, ErrorsGoToStandardErrorWithTheirKindsCode) {
  std::ostringstream out, err;
  EXPECT_EQ(print_outcome(outcome_error(CommandError::runtime("no note x")), out, err), 1);
  EXPECT_EQ(err.str(), "brisol-engine: no note x\n");
  EXPECT_EQ(out.str(), "");

  // The same path with the other error kind: only the exit code changes, from 1 to 2.
  std::ostringstream out2, err2;
  EXPECT_EQ(print_outcome(outcome_error(CommandError::usage("bad --counts")), out2, err2), 2);
  EXPECT_EQ(err2.str(), "brisol-engine: bad --counts\n");
}

TEST(WindowsPathText, WritesBackslashes) {
  EXPECT_EQ(windows_path_text("archive/tasks/a-2.md"), "archive\\tasks\\a-2.md");
  EXPECT_EQ(windows_path_text("a.md"), "a.md");
}

}  // namespace
}  // namespace brisol::shell
