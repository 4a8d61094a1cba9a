// The vault lock between two processes: a holder in a forked child, the test as the contender.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/support.hpp"
#include "vault/vault.hpp"

namespace brisol::testing {
namespace {

TEST(VaultLockProcesses, SecondProcessIsBusyThenLocksAfterTheFirstExits) {
  TempDir dir;
  const auto vault = dir / "vault";
  fs::create_directories(vault);

  // The child sends one byte on ready once its lock attempt is over; release carries no data, its
  // closing is the signal.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    vault::VaultLock lock = vault::lock_vault(vault);
    const char state = lock.is_locked() ? 'L' : (lock.is_busy() ? 'B' : 'E');
    (void)!::write(ready[1], &state, 1);
    char c;
    // Blocks until the parent closes release[1], when read returns 0; the child had to close its
    // own copy, or end of file would never come.
    while (::read(release[0], &c, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char state = 0;
  // Waits for the child's attempt, so the contender cannot get in first; a child that dies early
  // gives 0 here, not a hang.
  ASSERT_EQ(::read(ready[0], &state, 1), 1);
  EXPECT_EQ(state, 'L');

  vault::VaultLock contender = vault::lock_vault(vault);
  EXPECT_EQ(contender.state(), vault::VaultLock::State::Busy);

  ::close(release[1]);  // the holder exits
  int status = 0;
  // Once the child is reaped its descriptors are closed, so the next attempt does not race its
  // exit.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(ready[0]);

  vault::VaultLock after = vault::lock_vault(vault);
  EXPECT_EQ(after.state(), vault::VaultLock::State::Locked);
  EXPECT_TRUE(fs::exists(vault / "state" / "sync.lock"));
}

TEST(VaultLockProcesses, LockFolderThatCannotBeMadeIsAnIoError) {
  TempDir dir;
  // A regular file named state blocks the folder that should hold sync.lock.
  write_file(dir / "vault" / "state", "a file where the folder should be");
  vault::VaultLock lock = vault::lock_vault(dir / "vault");
  EXPECT_EQ(lock.state(), vault::VaultLock::State::IoError);
  EXPECT_FALSE(lock.error().empty());
}

}  // namespace
}  // namespace brisol::testing
