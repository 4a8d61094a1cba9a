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

// A line the copy cannot take (a folder stands at its name) fails the write by what it did: an
// earlier record journaled makes it journaled, for the next run to finish; with none, nothing was
// written. The fate goes by what was tried, not by the words of the error.
TEST_F(JournaledWriteTest, ACopyThatCannotBeWrittenSaysWhatTheWriteJournaled) {
  for (const bool journaled_first : {false, true}) {
    SCOPED_TRACE(journaled_first);
    for (const std::string& name : copies()) fs::remove_all(at("state") / name);
    auto lock = vault::lock_note_writer(vault());
    ASSERT_TRUE(lock);
    notes::JournaledWrite write(*lock, journal_);
    if (journaled_first) {
      ASSERT_TRUE(write.append(record()));
    } else {
      ASSERT_FALSE(write.copy_only("[\"note\"]\r\n"));
    }
    ASSERT_EQ(copies().size(), 1u);
    const fs::path copy = at("state") / copies().front();
    fs::remove(copy);
    fs::create_directory(copy);
    std::vector<JsonValue> records = {record()};
    const std::vector<std::string> literals = {"done"};
    const std::optional<vault::WriteError> failed =
        notes::copy_set_literals(write, records, literals);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->io);
    EXPECT_EQ(failed->fate,
              journaled_first ? vault::WriteFate::Journaled : vault::WriteFate::NothingWritten)
        << failed->text();
    EXPECT_EQ(record_count(), journaled_first ? 1u : 0u);
    fs::remove(copy);
  }
}

// Only an I/O failure is said to have written nothing: a refusal whose words look like one is
// passed on as it stands.
TEST_F(JournaledWriteTest, OnlyAnIoFailureIsSaidToHaveWrittenNothing) {
  auto lock = vault::lock_note_writer(vault());
  ASSERT_TRUE(lock);
  notes::JournaledWrite write(*lock, journal_);
  EXPECT_EQ(write.failure(vault::WriteError::io_failure("tasks/a.md", "Input/output error")).fate,
            vault::WriteFate::NothingWritten);
  EXPECT_EQ(write.failure(vault::WriteError::failed("io: tasks/a.md: not a note")).fate,
            vault::WriteFate::Unsaid);
  write.commit();
}

}  // namespace
}  // namespace brisol::writer_test
