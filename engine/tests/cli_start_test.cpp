// Whole-process start-up: help, version, parser errors and their exit codes and streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/support.hpp"
#include "support/windows_engine.hpp"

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

// The names listed under "Subcommands:" of a help text, `help` left out.
std::vector<std::string> subcommands_of(const std::string& help) {
  std::vector<std::string> names;
  bool listing = false;
  for (const std::string& line : lines_of(help)) {
    if (line == "Subcommands:") {
      listing = true;
    } else if (listing && line.starts_with("  ") && line.size() > 2 && line[2] != ' ') {
      const std::string name = line.substr(2, line.find(' ', 2) - 2);
      if (name != "help") names.push_back(name);
    } else if (listing && !line.starts_with("  ")) {
      listing = false;
    }
  }
  return names;
}

// Help texts are read by people: they cite no internal documents and tell no dated anecdotes,
// and they name the credential store as the system has it. Every command's help is walked from
// the top-level list down.
TEST(CliStart, EveryHelpSpeaksToTheUser) {
  const std::vector<std::string> banned = {"spec", "\u00a7", "phase-2", "M1 ", "frozen", "2026-"};
  std::vector<std::vector<std::string>> pending = {{}};
  std::vector<std::string> seen;
  while (!pending.empty()) {
    std::vector<std::string> path = pending.back();
    pending.pop_back();
    std::vector<std::string> args = path;
    args.push_back("--help");
    const auto r = run_engine(args);
    std::string shown = "brisol-engine";
    for (const auto& p : path) shown += " " + p;
    seen.push_back(shown);
    EXPECT_EQ(r.exit_code, 0) << shown;
    for (const std::string& word : banned) {
      EXPECT_EQ(r.out.find(word), std::string::npos) << shown << " holds " << word;
    }
    for (const std::string& name : subcommands_of(r.out)) {
      std::vector<std::string> next = path;
      next.push_back(name);
      pending.push_back(std::move(next));
    }
  }
  for (const char* command : {"brisol-engine grades", "brisol-engine commitments",
                              "brisol-engine runs status", "brisol-engine write create"}) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), command), seen.end()) << command;
  }

  const auto discover = run_engine({"coursework-discover", "--help"});
  const std::string store = windows_engine() ? "Credential Manager" : "the Secret Service";
  EXPECT_NE(discover.out.find("sign-in in " + store), std::string::npos) << discover.out;
  if (!windows_engine()) {
    EXPECT_EQ(discover.out.find("Credential Manager"), std::string::npos) << discover.out;
  }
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

// A mistyped command is named, at the top and under a command that needs one; nothing written.
TEST(CliStart, AMistypedCommandIsNamed) {
  TempDir dir;
  fs::create_directories(dir / "vault");
  const std::string vault = (dir / "vault").string();
  const struct {
    std::vector<std::string> args;
    std::string word;
  } cases[] = {
      {{"Rank", "--vault", vault}, "Rank"},
      {{"rnak"}, "rnak"},
      {{"write", "--vault", vault, "sett", "tasks/a.md", "title=A"}, "sett"},
  };
  for (const auto& c : cases) {
    const auto r = run_engine(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.word;
    EXPECT_EQ(r.out, "") << c.word;
    EXPECT_EQ(r.err, "the subcommand '" + c.word +
                         "' wasn't recognized\nRun with --help for more information.\n");
  }
  EXPECT_EQ(files_in(dir / "vault"), std::vector<std::string>{});
}

// Without its zone database the engine cannot tell a date: every command stops at its start with
// a clear error and writes nothing, instead of failing on a null zone. The Windows engine reads
// the database from the tzdata folder beside it (a copy of the exe without one); Linux from
// /usr/share/zoneinfo, hidden here behind an empty /usr/share in a mount namespace of its own.
TEST(CliStart, WithoutTheZoneDatabaseACommandStopsWithAClearError) {
  TempDir dir;
  fs::create_directories(dir / "vault");
  write_file(dir / "note.md", "---\ntitle: A\n---\n");
  RunOptions opts;
  std::vector<std::string> prefix;
  if (windows_engine()) {
    fs::copy_file(std::getenv("BRISOL_TEST_WINDOWS_ENGINE"), dir / "brisol-engine.exe");
    opts.env["BRISOL_TEST_WINDOWS_ENGINE"] = (dir / "brisol-engine.exe").string();
    prefix = {engine_binary().string()};
  } else {
    if (run_program({"unshare", "-rm", "true"}).exit_code != 0) {
      GTEST_SKIP() << "no mount namespace can be made here (unshare -rm is refused)";
    }
    prefix = {"unshare",
              "-rm",
              "sh",
              "-c",
              "mount -t tmpfs none /usr/share && exec \"$@\"",
              "sh",
              engine_binary().string()};
  }
  auto run = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, opts);
  };
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"rank", "--vault", (dir / "vault").string()},
           {"surface", "--vault", (dir / "vault").string()},
           {"write", "--vault", (dir / "vault").string(), "create", "tasks/a.md", "--from-file",
            (dir / "note.md").string()}}) {
    const auto r = run(args);
    EXPECT_EQ(r.exit_code, 1) << args.front() << ": " << r.err;
    EXPECT_EQ(r.out, "") << args.front();
    EXPECT_TRUE(r.err.starts_with("brisol-engine: the time-zone database cannot be read from "))
        << args.front() << ": " << r.err;
    EXPECT_EQ(count_of(r.err, "\n"), 1u) << r.err;
  }
  EXPECT_EQ(files_in(dir / "vault"), std::vector<std::string>{});
  // What needs no date still answers.
  const auto version = run({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "brisol-engine 0.1.5\n");
}

TEST(CliStart, FaketimePinsTheClockForWholeProcessTests) {
  auto r = run_program({"date", "-u", "+%F"}, {.faketime = "2026-03-04 08:00:00", .tz = "UTC"});
  EXPECT_EQ(r.out, "2026-03-04\n");
}

}  // namespace
}  // namespace brisol::testing
