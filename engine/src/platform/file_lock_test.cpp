/*
 * Exercises the exclusive file lock through its calls: links refused, a second open in the same
 * process told it is busy, unopenable paths reported as I/O errors, and a child process that must
 * not keep the lock. Each test works in its own TempDir. The lock is expected to go when its
 * FileLock object is destroyed, so the inner blocks set how long it is held.
 */
#include "platform/file_lock.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "support/posix_setup.hpp"
#include "support/support.hpp"
#include "support/windows_skips.hpp"

namespace brisol::platform {
namespace {

using testing::TempDir;

TEST(FileLock, ALinkIsNeverOpenedOrItsTargetMade) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
  TempDir dir;
  testing::write_file(dir / "outside", "mine");
  std::filesystem::create_symlink(dir / "outside", dir / "to-file.lock");
  // Nothing exists at "made", so an open that followed this link and created what was missing
  // would make it; the last check would then fail.
  std::filesystem::create_symlink(dir / "made", dir / "dangling.lock");
  for (const char* name : {"to-file.lock", "dangling.lock"}) {
    for (const bool wait : {false, true}) {
      auto lock = wait ? lock_file_waiting(dir / name) : try_lock_file(dir / name);
      ASSERT_FALSE(lock.has_value()) << name;
      EXPECT_EQ(lock.error().kind, LockFailureKind::Io);
      EXPECT_EQ(lock.error().error.message(), "a symbolic link; refused");
    }
  }
  EXPECT_EQ(testing::read_file(dir / "outside"), "mine");
  EXPECT_FALSE(std::filesystem::exists(dir / "made"));
}

TEST(FileLock, SecondOpenIsBusyUntilTheFirstIsDropped) {
  TempDir dir;
  const auto path = dir / "sync.lock";
  testing::write_file(path, "keep");
  {
    auto first = try_lock_file(path);
    ASSERT_TRUE(first.has_value());
    auto second = try_lock_file(path);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind, LockFailureKind::Busy);
    FileLock moved = std::move(*first);  // ownership moves with the object
    // `first` is still in scope, but the lock now lives in `moved` and goes when the block ends.
    EXPECT_FALSE(try_lock_file(path).has_value());
  }
  EXPECT_TRUE(try_lock_file(path).has_value());
  EXPECT_EQ(testing::read_file(path), "keep");  // never truncated
}

TEST(FileLock, UnopenablePathIsAnIoError) {
  TempDir dir;
  auto on_folder = try_lock_file(dir.path());
  ASSERT_FALSE(on_folder.has_value());
  EXPECT_EQ(on_folder.error().kind, LockFailureKind::Io);
  // The lock file itself may be created when missing, but not the folder "no" above it.
  auto missing_parent = try_lock_file(dir / "no" / "such.lock");
  ASSERT_FALSE(missing_parent.has_value());
  EXPECT_EQ(missing_parent.error().kind, LockFailureKind::Io);
  EXPECT_EQ(missing_parent.error().error, std::errc::no_such_file_or_directory);
}

TEST(FileLock, ChildProcessesDoNotInheritTheLock) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoPosixProgramsOnWindows);
  TempDir dir;
  const auto path = dir / "sync.lock";
  std::optional<testing::SleepingChild> child;
  {
    auto lock = try_lock_file(path);
    ASSERT_TRUE(lock.has_value());
    // Started while the lock is held, since only then could the descriptor be inherited, and kept
    // in the outer scope to outlive the lock.
    child.emplace();
    ASSERT_TRUE(child->started());
  }
  // The child still runs; had it inherited the descriptor it would still hold the lock.
  auto again = try_lock_file(path);
  EXPECT_TRUE(again.has_value());
}

}  // namespace
}  // namespace brisol::platform
