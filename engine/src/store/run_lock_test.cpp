#include "store/run_lock.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/file_lock.hpp"
#include "store/writer_lock.hpp"
#include "support/support.hpp"

namespace brisol::store {
namespace {

using testing::TempDir;
using namespace std::chrono_literals;

TEST(RunLock, HeldAgainstOtherOpensCountedWithinTheProcessApartFromTheOtherLocks) {
  TempDir vault;
  const auto path = vault / "state/run.lock";
  {
    auto outer = take_run_lock(vault.path(), 0ms);
    ASSERT_TRUE(outer.has_value()) << outer.error();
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
  EXPECT_EQ(busy.error(), "another run holds the vault (state/run.lock)");

  // Let go while a run waits: the waiting run gets it.
  auto waiting =
      std::async(std::launch::async, [&] { return take_run_lock(vault.path(), 60s).has_value(); });
  std::this_thread::sleep_for(150ms);
  { auto gone = std::move(*other); }
  EXPECT_TRUE(waiting.get());
}

// A state/ that cannot hold the lock file stops nothing here: the run meets the problem in its
// own writes and reports it as it always did.
TEST(RunLock, AnUnusableStateFolderHoldsNothing) {
  TempDir vault;
  testing::write_file(vault / "state", "not a folder");
  EXPECT_TRUE(take_run_lock(vault.path(), 0ms).has_value());
}

}  // namespace
}  // namespace brisol::store
