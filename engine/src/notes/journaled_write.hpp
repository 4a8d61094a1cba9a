// One journaled write: the only way a change of several steps (journal records, then notes) is
// made. It is opened by a holder of the vault's writer lock (the constructor takes the lock's
// guard), and from then until commit() it keeps the recovery copy state/.unfinished-{pid}-{n}
// (notes/unfinished_writes.hpp), which it owns: every journal line it appends is copied there
// first, with the names of the new notes staged. While it is open, the journal handle it was
// given carries the copy too, so that a record appended through that handle while it is open
// (not through append()) is copied the same way.
//
// The copy is removed by commit() only, once the whole change has landed. Any failure, early
// return or exception leaves it (the destructor never removes it), and the next run, under the
// writer lock, finishes every change whose record may have reached the journal: once an append
// was attempted (its day file opened and written to, even when the flush then failed) the change
// counts as journaled. A write none of whose records can have reached the journal (the day file
// could not be opened) leaves neither the copy nor its staged texts.
//
// A small program appends its records the same way:
//
//   auto lock = lock_note_writer(vault);           // vault/writer_lock.hpp
//   Journal journal = journal_open(vault);          // journal/journal.hpp
//   JournaledWrite write(*lock, journal);
//   if (auto ok = write.append(records); !ok) return fail(ok.error().text());
//   ... change the notes the records describe ...
//   write.made();
//   write.commit();
//
// It is the one door for the records of a change the engine makes to notes: set, create,
// append-body, delete, move, every settlement (through those writers) and sync's pull (its pulled
// records and supersede records, appended as given, and its pulled notes, staged and put in place
// through notes/pulled_notes.hpp) append through it. Journal-only appends record what already
// happened and keep no copy; they are the external-edit pass (rank/external_edits.cpp: a hand edit
// found in a note), the migration (notes/vault_migration.cpp: the first records of an existing
// vault) and the roll-forward's own records (notes/roll_forward.cpp).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal.hpp"
#include "text/json_fwd.hpp"
#include "vault/write_error.hpp"
#include "vault/writer_lock.hpp"

namespace brisol::notes {

// The end of a failed write's error line: whether its change is journaled (the next run finishes
// it) or nothing of it was written. The error carries which in its fate (vault::WriteFate).
using vault::kJournaledSuffix;
using vault::kNothingWrittenSuffix;

// "the writer lock held is not the lock of {vault}; nothing was written": a write that found the
// lock it was handed is another vault's.
std::string lock_not_held(const std::filesystem::path& vault);

// A journal error as a write error, its fate unsaid: an I/O failure (WriteError::io) or the
// record's own fault.
[[nodiscard]] vault::WriteError journal_error(const journal::JournalError& error);

// The write error of a failed journal append: journaled when the record may have reached the
// journal, nothing written when it cannot have.
[[nodiscard]] vault::WriteError journal_write_error(const journal::JournalError& error);

// A writer's result that the reader would refuse (vault::unreadable_as_written) is refused before
// anything is journaled or written: "{label}: would be {reason} once written, which no command
// reads; nothing was written", its "would be {reason} once written" in the error's
// unreadable_result.
[[nodiscard]] std::expected<void, vault::WriteError> check_readable_result(std::string_view label,
                                                                           std::string_view text);

class JournaledWrite {
 public:
  // `lock` must be the writer lock of the journal's vault, held: with any other, every append
  // and staging of the write is refused ("...; nothing was written").
  JournaledWrite(const vault::NoteWriterLock& lock, journal::Journal& journal);
  ~JournaledWrite();
  JournaledWrite(const JournaledWrite&) = delete;
  JournaledWrite& operator=(const JournaledWrite&) = delete;

  journal::Journal& journal() { return journal_; }

  // Appends records through the journal's writer: all of them in one write of the day file, so
  // that a kill leaves a group (the fields of one set, one settlement) whole or not at all.
  // Fails with the journal's error text, its fate saying whether the records are journaled.
  [[nodiscard]] std::expected<void, vault::WriteError> append(std::span<JsonValue> records);
  [[nodiscard]] std::expected<void, vault::WriteError> append(JsonValue record);
  // Appends a record exactly as given, with no `seq` stamped: another desktop's record pulled in
  // by sync (its `seq` is its own desktop's) and sync's supersede record, written as built. The
  // journal's own error, so that the caller can tell it as it does.
  [[nodiscard]] std::expected<void, journal::JournalError> append_as_given(JsonValue record);

  // Names the new notes about to be staged (full paths), before their texts are written, so that
  // the next run can remove what a kill leaves staged. Nothing, or the error as failure() gives
  // it: journaled when an earlier line of the write may be.
  [[nodiscard]] std::optional<vault::WriteError> announce_staged(
      const std::vector<std::filesystem::path>& targets);

  // Appends `lines` (whole CR LF lines) to the copy only, not to the journal: what the next run
  // needs besides the records to finish the change. The copy's name is on the device before this
  // returns, so before any journal line. Nothing, or the error as failure() gives it.
  [[nodiscard]] std::optional<vault::WriteError> copy_only(std::string_view lines);

  // The new notes' texts are written under their staged names (full paths): their folders are
  // flushed, so that a create record is only ever journaled for a text whose name is on the
  // device.
  void staged(std::span<const std::filesystem::path> staged_texts);

  // A note of the change was renamed: commit() flushes both folders before the copy goes.
  void renamed(const std::filesystem::path& from, const std::filesystem::path& to);

  // Whether the writer lock the write was opened with is the journal's vault's, held.
  [[nodiscard]] bool lock_held() const { return lock_held_; }

  // Whether a record of this write may have reached the journal.
  [[nodiscard]] bool attempted() const;

  // `error` as the command reports it: its fate journaled when the change is, nothing written
  // when an I/O failure (WriteError::io) left nothing written, as it stands otherwise.
  [[nodiscard]] vault::WriteError failure(vault::WriteError error) const;

  // The notes the journaled records describe are changed (written, renamed, put in place), or
  // the records are the whole change (a record that makes the journal agree with a note as it
  // stands). Until then commit() keeps the copy.
  void made() { made_ = true; }

  // The whole change has landed: the copy (and what it names) is no longer needed. The folders
  // of its renames (and of the process's rewrites still waiting for their flush) are flushed
  // first. Refused while a record may be journaled and made() was not said: the copy then stays,
  // and the next run finishes the change.
  void commit();

 private:
  journal::Journal& journal_;
  std::filesystem::path vault_;
  std::filesystem::path file_;
  std::vector<std::filesystem::path> staged_;
  std::vector<std::filesystem::path> renamed_folders_;
  journal::JournalLineCopy copy_;
  // The copy the journal handle carried before this write opened (an enclosing write's).
  journal::JournalLineCopy* outer_copy_ = nullptr;
  bool staged_announced_ = false;
  bool as_given_marked_ = false;
  bool committed_ = false;
  bool made_ = false;
  bool copy_folder_flushed_ = false;
  bool lock_held_ = false;
};

// Before set records are appended inside a journaled write: stamps each record's `seq` and copies
// beside it the frontmatter literal the writer writes for it (`literals`, one per record), so
// that the next run finishes the field in exactly the writer's form. Nothing, or the error as
// JournaledWrite::failure gives it (journaled when an earlier record of the write may be).
[[nodiscard]] std::optional<vault::WriteError> copy_set_literals(
    JournaledWrite& write, std::span<JsonValue> records, std::span<const std::string> literals);

// The literal a copy's line gives for a set record, read back: the record's seq, path and field.
struct CopiedLiteral {
  std::int64_t seq = 0;
  std::string path;
  std::string field;
  std::string literal;
};
// The literal a copy's line holds, or nothing for another line.
std::optional<CopiedLiteral> copied_literal(const JsonValue& line);

}  // namespace brisol::notes
