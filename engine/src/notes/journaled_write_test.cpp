// The transaction's own checks: the lock it is given must be the journal's vault's, and its copy
// is let go only once the change its records describe was made.
#include "notes/journaled_write.hpp"

#include <gtest/gtest.h>

#include "journal/journal_entry.hpp"
#include "notes/unfinished_writes.hpp"
#include "support/writer_test_vault.hpp"
#include "vault/writer_lock.hpp"

namespace brisol::writer_test {
namespace {

class JournaledWriteTest : public WriterVault {
 protected:
  JsonValue record() const {
    journal::JournalEntry entry =
        journal::journal_entry(student(), journal::JournalOp::Set, "tasks/a.md");
    entry.field = "status";
    entry.old_value = "active";
    entry.new_value = "done";
    return journal::build_journal_record(entry);
  }
  // The recovery copies in state/.
  std::vector<std::string> copies() const {
    std::vector<std::string> out;
    for (const std::string& name : testing::files_in(at("state"))) {
      if (name.starts_with(notes::kUnfinishedWritesPrefix)) out.push_back(name);
    }
    return out;
  }
};

// commit() before made(): the records stand for a change not made, so the copy stays for the next
// run to finish it; after made() it goes.
TEST_F(JournaledWriteTest, CommitKeepsTheCopyUntilTheChangeIsMade) {
  for (const bool made : {false, true}) {
    SCOPED_TRACE(made);
    for (const std::string& name : copies()) fs::remove(at("state") / name);
    auto lock = vault::lock_note_writer(vault());
    ASSERT_TRUE(lock);
    {
      notes::JournaledWrite write(*lock, journal_);
      ASSERT_TRUE(write.append(record()));
      if (made) write.made();
      write.commit();
    }
    EXPECT_EQ(copies().size(), made ? 0u : 1u);
  }
}

// A lock of another vault is refused at the first append and at the staging: nothing is written.
TEST_F(JournaledWriteTest, TheLockOfAnotherVaultIsRefused) {
  testing::TempDir other;
  write_file(other.path() / "config/actor.yaml", "human_actor: student\n");
  auto lock = vault::lock_note_writer(other.path());
  ASSERT_TRUE(lock);
  notes::JournaledWrite write(*lock, journal_);
  auto appended = write.append(record());
  ASSERT_FALSE(appended);
  EXPECT_TRUE(appended.error().text().ends_with("; nothing was written"))
      << appended.error().text();
  EXPECT_TRUE(write.announce_staged({at("tasks/new.md")}).has_value());
  EXPECT_EQ(record_count(), 0u);
  EXPECT_TRUE(copies().empty());

  // The same vault under another spelling is its own lock.
  auto own = vault::lock_note_writer(vault() / "state" / "..");
  ASSERT_TRUE(own);
  notes::JournaledWrite same(*own, journal_);
  ASSERT_TRUE(same.append(record()));
  same.made();
  same.commit();
  EXPECT_EQ(record_count(), 1u);
}

}  // namespace
}  // namespace brisol::writer_test
