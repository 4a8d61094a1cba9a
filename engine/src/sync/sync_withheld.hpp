// What never leaves this desktop, in one place: the sync's own cards and commitment cards (their
// notes and every record of them), sync's own records, supersede records, the ids the cursor keeps
// back, and the records every other desktop would refuse (the id repair's `set id`, which is a
// fix of this vault's copies alone). The push asks it what to send; the pull asks it which notes
// it never places or answers.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "journal/journal.hpp"
#include "journal/note_places.hpp"
#include "vault/vault_notes.hpp"

namespace brisol::sync {

// The ids whose notes never leave this desktop: sync cards and commitment cards, by their
// create records (naming sync as their maker, or of a commitment card's kind).
std::set<std::string> withheld_note_ids(const journal::JournalRecords& records);

// Whether a note's text is a sync card's, which only the desktop that filed it may answer: it is
// never pushed, and one pulled is refused.
bool is_sync_card_text(std::string_view text);

// The ids of the notes this desktop's sync created (its amend cards and its placings).
std::set<std::string> sync_created_ids(const journal::JournalRecords& records);

// The notes and records of one push that stay here.
class Withheld {
 public:
  // From the listed note paths (the cards among approvals/ and archive/ are read) and the whole
  // journal; `cursor_ids`: the ids the cursor keeps back.
  static Withheld find(const std::filesystem::path& vault, const std::vector<std::string>& paths,
                       const journal::JournalRecords& records,
                       const std::vector<std::string>& cursor_ids);

  // Whether the record stays here (silently: none of these is the student's to mend).
  bool keeps_record(const journal::JournalRecord& record) const;
  // Whether the note at `path` stays here, by its path.
  bool keeps_path(const std::string& path) const { return paths_.contains(path); }
  // Keeps back the writes among `records` (in record order) that went to a hand copy re-idd
  // since: every other desktop gets the copy as its text, and would take them for the note's.
  void keep_copy_writes(const journal::JournalRecords& records);
  // Keeps back the writes among `records` to a hand copy the id repair has not reached yet: a
  // `set` at the path of a note carrying an id that another note keeps, as the id repair decides
  // the keeper (journal::shared_id_keepers). The repair gives the copy an id of its own, and its
  // writes are the copy's. Which note keeps the id may change before the repair runs (a pulled
  // move puts the id elsewhere): such a write waits for the repair (waits_for_repair), it is not
  // passed over for good.
  void keep_unrepaired_copy_writes(const journal::JournalRecords& records,
                                   const vault::VaultNotes& notes,
                                   const journal::NotePlaces& places, journal::Journal& journal);
  // Whether the record is a write kept back until the id repair tells whose it is.
  bool waits_for_repair(const journal::JournalRecord& record) const {
    return !unrepaired_writes_.empty() && unrepaired_writes_.contains(std::string(record.line()));
  }

 private:
  std::unordered_set<std::string> paths_;
  std::unordered_set<std::string> copy_writes_;        // record lines
  std::unordered_set<std::string> unrepaired_writes_;  // record lines
  std::set<std::string> ids_;
  std::set<std::string> cursor_ids_;  // their records only: the cursor's list names no notes
};

// Whether every other desktop refuses the record as pulled, whatever its note: a `set` of a field
// no note may be given through a record (the id itself, which only the id repair sets, or a
// name that is no field's).
bool refused_by_receivers(const journal::JournalRecord& record);

}  // namespace brisol::sync
