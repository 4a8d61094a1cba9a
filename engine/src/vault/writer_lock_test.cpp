#include "vault/writer_lock.hpp"

#include <gtest/gtest.h>

#include "platform/file_lock.hpp"
#include "support/support.hpp"

namespace brisol::vault {
namespace {

using testing::TempDir;

TEST(NoteWriterLock, HeldAgainstOtherOpensAndCountedWithinTheProcess) {
  TempDir vault;
  const auto path = vault / "state/writer.lock";
  {
    auto outer = lock_note_writer(vault.path());
    ASSERT_TRUE(outer.has_value()) << outer.error().text();
    {
      auto inner = lock_note_writer(vault.path());  // a writer calling a writer: no deadlock
      ASSERT_TRUE(inner.has_value());
    }
    // Still held after the inner holder ended: another open (another process) is refused.
    auto other = platform::try_lock_file(path);
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error().kind, platform::LockFailureKind::Busy);
    // The sync lock is another file: a write never waits on a sync.
    EXPECT_TRUE(platform::try_lock_file(vault / "state/sync.lock").has_value());
  }
  EXPECT_TRUE(platform::try_lock_file(path).has_value());
}

TEST(NoteWriterLock, AnUnusableStateFolderIsAnIoError) {
  TempDir vault;
  testing::write_file(vault / "state", "not a folder");
  auto lock = lock_note_writer(vault.path());
  ASSERT_FALSE(lock.has_value());
  EXPECT_TRUE(lock.error().text().starts_with("io: ")) << lock.error().text();
}

}  // namespace
}  // namespace brisol::vault
