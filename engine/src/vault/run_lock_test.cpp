#include "vault/run_lock.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "platform/file_lock.hpp"
#include "support/posix_setup.hpp"
#include "support/support.hpp"
#include "support/windows_skips.hpp"
#include "vault/vault.hpp"
#include "vault/writer_lock.hpp"

namespace brisol::vault {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using namespace std::chrono_literals;

TEST(RunLock, HeldAgainstOtherOpensCountedWithinTheProcessApartFromTheOtherLocks) {
  TempDir vault;
  const auto path = vault / "state/run.lock";
  {
    auto outer = take_run_lock(vault.path(), 0ms);
    ASSERT_TRUE(outer.has_value()) << outer.error().text;
    {
      auto inner = take_run_lock(vault.path(), 0ms);  // a run calling a run: no wait
      ASSERT_TRUE(inner.has_value());
    }
    auto other = platform::try_lock_file(path);
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error().kind, platform::LockFailureKind::Busy);
    // A note edit and a sync never wait for a run.
    EXPECT_TRUE(lock_note_writer(vault.path()).has_value());
    EXPECT_TRUE(platform::try_lock_file(vault / "state/sync.lock").has_value());
  }
  EXPECT_TRUE(platform::try_lock_file(path).has_value());
}

// Another holder: a run waits for it, and fails with the busy text when the wait runs out.
TEST(RunLock, WaitsForAnotherHolderUpToItsLimit) {
  TempDir vault;
  ASSERT_TRUE(take_run_lock(vault.path(), 0ms).has_value());       // creates state/ and the file
  auto other = platform::try_lock_file(vault / "state/run.lock");  // as another process holds it
  ASSERT_TRUE(other.has_value());
  auto busy = take_run_lock(vault.path(), 120ms);
  ASSERT_FALSE(busy.has_value());
  EXPECT_TRUE(busy.error().busy);
  EXPECT_EQ(busy.error().text, "another run holds the vault (state/run.lock)");

  // Let go while a run waits: the waiting run gets it.
  auto waiting =
      std::async(std::launch::async, [&] { return take_run_lock(vault.path(), 60s).has_value(); });
  std::this_thread::sleep_for(150ms);
  { auto gone = std::move(*other); }
  EXPECT_TRUE(waiting.get());
}

// A lock file that cannot be opened and locked as a regular file fails closed, at once (a long
// wait would show as a hung test) and naming the path: a run that went on without the lock
// could meet another run in the vault.
std::string refusal_of(const TempDir& vault) {
  auto taken = take_run_lock(vault.path(), 60s);
  if (taken.has_value()) return "taken";
  return (taken.error().busy ? "busy: " : "") + taken.error().text;
}

TEST(RunLock, AFolderAtTheLockOrAtStateRefusesTheRun) {
  TempDir folder;
  fs::create_directories(folder / "state/run.lock");
  EXPECT_TRUE(refusal_of(folder).starts_with(
      "io: " + path_display_text(folder / "state" / "run.lock") + ": "))
      << refusal_of(folder);
  TempDir file;
  testing::write_file(file / "state", "not a folder");
  EXPECT_TRUE(refusal_of(file).starts_with("io: " + path_display_text(file / "state") + ": "))
      << refusal_of(file);
}

TEST(RunLock, ALinkOrAFifoAtTheLockRefusesTheRunWithoutFollowingIt) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> make;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a folder", [](const TempDir& v) { fs::create_directories(v / "state/run.lock"); },
       "Is a directory"},
      {"a dangling link",
       [](const TempDir& v) { fs::create_symlink(v / "made-by-the-lock", v / "state/run.lock"); },
       "a symbolic link; refused"},
      {"a link to a file",
       [](const TempDir& v) {
         testing::write_file(v / "elsewhere", "");
         fs::create_symlink(v / "elsewhere", v / "state/run.lock");
       },
       "a symbolic link; refused"},
      {"a FIFO", [](const TempDir& v) { ASSERT_TRUE(testing::make_fifo(v / "state/run.lock")); },
       "not a regular file; refused"},
  };
  for (const Case& c : cases) {
    TempDir vault;
    fs::create_directories(vault / "state");
    c.make(vault);
    EXPECT_EQ(refusal_of(vault),
              "io: " + path_display_text(vault / "state/run.lock") + ": " + c.reason)
        << c.name;
    EXPECT_FALSE(fs::exists(vault / "made-by-the-lock")) << c.name;
  }
}

}  // namespace
}  // namespace brisol::vault
