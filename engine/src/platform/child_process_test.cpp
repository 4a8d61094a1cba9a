#include "platform/child_process.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/platform.hpp"
#include "support/child_run.hpp"
#include "support/fake_platform.hpp"
#include "support/posix_setup.hpp"
#include "support/support.hpp"
#include "support/windows_skips.hpp"

namespace brisol::platform {
namespace {

using brisol::testing::run_child_to_end;
using brisol::testing::TempDir;
using brisol::testing::write_file;

void write_script(const std::filesystem::path& p, std::string_view body) {
  write_file(p, std::string("#!/bin/sh\n") + std::string(body) + "\n");
  std::filesystem::permissions(
      p, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
             std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
             std::filesystem::perms::others_exec);
}

class ChildProcessTest : public ::testing::Test {
 protected:
  // Every case runs POSIX programs; the Windows command line's quoting has its own test
  // (WindowsChildProcess).
  void SetUp() override {
    BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoPosixProgramsOnWindows);
    fake.environment["PATH"] = "/usr/bin:/bin";
  }
  FakePlatform fake;
  ScopedPlatform scoped{fake};
};

TEST_F(ChildProcessTest, CapturesStandardOutputAndExitCode) {
  auto r =
      run_child_to_end({.program = "sh", .args = {"-c", "printf 'a b\\n'; echo err >&2; exit 3"}});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_EQ(r->out, "a b\n");  // standard error is not captured
}

TEST_F(ChildProcessTest, StandardInputIsTheNullDeviceAndCwdIsHonoured) {
  TempDir dir;
  // cat would hang on an inherited terminal or pipe; on the null device it ends at once.
  auto r = run_child_to_end({.program = "sh", .args = {"-c", "cat; pwd -P"}, .cwd = dir.path()});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->out, std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST_F(ChildProcessTest, LargeOutputIsDrainedWhileWaitingAndCapped) {
  auto r = run_child_to_end(
      {.program = "sh", .args = {"-c", "head -c 300000 /dev/zero"}, .max_output = 1000});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out.size(), 1000u);
}

TEST_F(ChildProcessTest, HungChildIsKilledAtTheDeadlineWithItsChildren) {
  auto start = std::chrono::steady_clock::now();
  auto r = run_child_to_end({.program = "sh",
                             .args = {"-c", "sleep 30; echo late"},
                             .timeout = std::chrono::milliseconds(300)});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->timed_out);
  // Measured against the child's own sleep, not the machine's speed: a run that did not kill the
  // shell and its sleep at the deadline waits the whole 30 s for the output to close.
  EXPECT_LT(took, std::chrono::seconds(30));
}

// The child's output and its exit come apart: the child may close its output long before it
// exits, or leave a child of its own holding the output after it exited. The run waits for both
// within the deadline and no longer.
TEST_F(ChildProcessTest, OutputAndExitThatComeApartAreBothAwaited) {
  struct Case {
    const char* script;
    int timeout_ms;
    bool timed_out;
    int exit_code;
    const char* out;
  };
  // The runs that end on their own have a deadline far above what a loaded machine needs, so that
  // only the hung child meets its own.
  constexpr int kAmple = 120000;
  const Case cases[] = {
      // output closed first, the exit comes later
      {"echo early; exec >&-; sleep 0.3; exit 4", kAmple, false, 4, "early\n"},
      // output closed, the child hangs: killed at the deadline
      {"exec >&-; sleep 30", 300, true, -1, ""},
      // a child left behind writes its part after the script exited
      {"(sleep 0.3; echo late) & echo early", kAmple, false, 0, "early\nlate\n"},
      // ended by a signal
      {"kill -9 $$", kAmple, false, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    auto r = run_child_to_end({.program = "sh",
                               .args = {"-c", c.script},
                               .timeout = std::chrono::milliseconds(c.timeout_ms)});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->timed_out, c.timed_out);
    if (c.timed_out) continue;
    EXPECT_EQ(r->exit_code, c.exit_code);
    EXPECT_EQ(r->out, c.out);
  }
}

TEST_F(ChildProcessTest, LeftoverHoldingTheOutputPastTheDeadlineIsAnErrorAndIsKilled) {
  TempDir dir;
  const auto mark = dir / "mark";
  // The deadline leaves a loaded machine ample time to start the shell and see it exit; the
  // leftover outlives the deadline by as much again. It cannot be made independent of speed: the
  // shell's exit must come before a deadline the test waits out whole, so it is not made longer.
  auto r = run_child_to_end(
      {.program = "sh",
       .args = {"-c", fmt::format("(sleep 4; touch '{}') & exit 0", mark.string())},
       .timeout = std::chrono::milliseconds(2000)});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "child output was not closed in time");
  // The leftover was in the child's process group: it never gets to leave its mark.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_FALSE(std::filesystem::exists(mark));
}

// A started child runs while its starter works on. Its deadline counts from the start, and one
// let go unwaited is killed with what it started.
TEST_F(ChildProcessTest, StartedChildIsWaitedForLaterOrKilledWhenLetGo) {
  using std::chrono::milliseconds;
  auto child = start_child({.program = "sh", .args = {"-c", "echo early"}});
  ASSERT_TRUE(child.has_value()) << child.error();
  std::this_thread::sleep_for(milliseconds(100));
  auto r = child->wait();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out, "early\n");
  EXPECT_FALSE(child->wait().has_value());  // waited for once only

  auto hung =
      start_child({.program = "sh", .args = {"-c", "sleep 30"}, .timeout = milliseconds(200)});
  ASSERT_TRUE(hung.has_value()) << hung.error();
  std::this_thread::sleep_for(milliseconds(300));
  auto late = hung->wait();
  ASSERT_TRUE(late.has_value()) << late.error();
  EXPECT_TRUE(late->timed_out);

  TempDir dir;
  const auto mark = dir / "mark";
  {
    auto dropped =
        start_child({.program = "sh",
                     .args = {"-c", fmt::format("(sleep 0.5; touch '{0}') & sleep 0.5; touch '{0}'",
                                                mark.string())}});
    ASSERT_TRUE(dropped.has_value()) << dropped.error();
  }
  std::this_thread::sleep_for(milliseconds(1000));
  EXPECT_FALSE(std::filesystem::exists(mark));
}

TEST_F(ChildProcessTest, OpenFilesOfTheEngineAreNotInherited) {
  TempDir dir;
  write_file(dir / "held", "x");
  const int fd = testing::open_inheritable(dir / "held");
  ASSERT_GE(fd, 3);
  auto r = run_child_to_end(
      {.program = "sh", .args = {"-c", fmt::format("test -e /proc/self/fd/{} && echo open", fd)}});
  testing::close_descriptor(fd);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->out, "");
}

TEST_F(ChildProcessTest, ProgramIsFoundOnlyThroughAbsolutePathEntries) {
  TempDir dir;
  write_script(dir / "tool", "echo planted");
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  EXPECT_FALSE(find_program_on_path("tool", ":.:bin:"));
  EXPECT_FALSE(find_program_on_path("./tool", "/bin"));
  std::filesystem::current_path(cwd);
  EXPECT_EQ(find_program_on_path("tool", "relative:" + dir.path().string()), dir / "tool");

  // A folder or a file without the execute bit is passed over.
  TempDir other;
  std::filesystem::create_directory(other / "tool");
  write_file(dir / "plain", "x");
  EXPECT_EQ(find_program_on_path("tool", other.path().string() + ":" + dir.path().string()),
            dir / "tool");
  EXPECT_FALSE(find_program_on_path("plain", dir.path().string()));

  fake.environment["PATH"] = ".";
  auto r = run_child_to_end({.program = "sh", .args = {"-c", "true"}});
  EXPECT_FALSE(r.has_value());
}

}  // namespace
}  // namespace brisol::platform
