// Whole-process start-up: help, version, parser errors and their exit codes and streams.
#include <gtest/gtest.h>

#include "support/support.hpp"

namespace brisol::testing {
namespace {

TEST(CliStart, NoArgumentsPrintsTopLevelHelpOnStandardErrorWithExitTwo) {
  auto r = run_engine({});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Deterministic personal operations engine"), std::string::npos);
  EXPECT_NE(r.err.find("Usage: brisol-engine"), std::string::npos);
}

TEST(CliStart, VersionOnlyAtTheTopLevel) {
  auto r = run_engine({"--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "brisol-engine 0.1.5\n");

  auto nested = run_engine({"rank", "--version"});
  EXPECT_EQ(nested.exit_code, 2);
  EXPECT_EQ(nested.out, "");
  EXPECT_NE(nested.err.find("--version"), std::string::npos);
}

TEST(CliStart, HelpGoesToStandardOutputWithExitZero) {
  auto sub = run_engine({"help", "write"});
  auto flag = run_engine({"write", "--help"});
  EXPECT_EQ(sub.exit_code, 0);
  EXPECT_EQ(flag.exit_code, 0);
  EXPECT_EQ(sub.out, flag.out);
  EXPECT_NE(flag.out.find("Edit a note and journal the change."), std::string::npos);
  EXPECT_EQ(flag.err, "");
}

TEST(CliStart, ParserErrorsExitTwo) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> in_message;
  };
  const std::vector<Case> cases = {
      {{"write", "--vault", "v"}, {}},
      {{"write"}, {"Edit a note and journal the change."}},
      {{"rank", "--runner", "bogus"}, {"manual", "local", "cloud"}},
      {{"judge", "--limit", "0"}, {"--limit"}},
      {{"judge", "--limit", "-1"}, {"--limit"}},
      {{"judge", "--limit", "0x10"}, {"--limit"}},
      {{"write", "--via", "bogus", "set", "T", "a=1"},
       {"dashboard", "local-runner", "cloud-routine", "cli", "external"}},
      {{"write", "set", "T", "a=1", "--actor", "x"}, {"--actor"}},
  };
  for (const auto& c : cases) {
    auto r = run_engine(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.args.front();
    EXPECT_EQ(r.out, "") << c.args.front();
    for (const auto& text : c.in_message) {
      EXPECT_NE(r.err.find(text), std::string::npos) << text << " in " << r.err;
    }
  }
}

TEST(CliStart, FaketimePinsTheClockForWholeProcessTests) {
  auto r = run_program({"date", "-u", "+%F"}, {.faketime = "2026-03-04 08:00:00", .tz = "UTC"});
  EXPECT_EQ(r.out, "2026-03-04\n");
}

}  // namespace
}  // namespace brisol::testing
