#include "platform/child_process.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "support/fake_platform.hpp"
#include "support/posix_setup.hpp"
#include "support/support.hpp"
#include "support/windows_skips.hpp"

namespace brisol::platform {
namespace {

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
  auto r = run_child({.program = "sh", .args = {"-c", "printf 'a b\\n'; echo err >&2; exit 3"}});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_EQ(r->out, "a b\n");  // standard error is not captured
}

TEST_F(ChildProcessTest, StandardInputIsTheNullDeviceAndCwdIsHonoured) {
  TempDir dir;
  // cat would hang on an inherited terminal or pipe; on the null device it ends at once.
  auto r = run_child({.program = "sh", .args = {"-c", "cat; pwd -P"}, .cwd = dir.path()});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->out, std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST_F(ChildProcessTest, LargeOutputIsDrainedWhileWaitingAndCapped) {
  auto r =
      run_child({.program = "sh", .args = {"-c", "head -c 300000 /dev/zero"}, .max_output = 1000});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out.size(), 1000u);
}

TEST_F(ChildProcessTest, HungChildIsKilledAtTheDeadlineWithItsChildren) {
  auto start = std::chrono::steady_clock::now();
  auto r = run_child({.program = "sh",
                      .args = {"-c", "sleep 30; echo late"},
                      .timeout = std::chrono::milliseconds(300)});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->timed_out);
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(ChildProcessTest, OpenFilesOfTheEngineAreNotInherited) {
  TempDir dir;
  write_file(dir / "held", "x");
  const int fd = testing::open_inheritable(dir / "held");
  ASSERT_GE(fd, 3);
  auto r = run_child(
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
  auto r = run_child({.program = "sh", .args = {"-c", "true"}});
  EXPECT_FALSE(r.has_value());
}

}  // namespace
}  // namespace brisol::platform
