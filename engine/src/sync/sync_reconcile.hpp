// Reconcile: makes this desktop's vault agree with what one pull brought from the account without
// losing what was written here, in five passes: pulled journal records are checked and journaled
// as they came (those dated more than an hour ahead of this desktop's clock, and those of a note
// here that cannot be read as a note, wait in state/),
// seeded notes never edited here take the account's text, notes are placed where the records now
// put them (sync/sync_places), pulled field values are applied or settled as conflicts
// (sync/sync_fields), and pulled texts are made into notes or parked (sync/sync_notes).
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal.hpp"
#include "text/json_value.hpp"
#include "vault/actors.hpp"
#include "vault/write_error.hpp"

namespace brisol::sync {

// Pulled record bodies and note texts beyond these sizes are refused, as the push never sends
// them.
inline constexpr std::size_t kMaxRecordBytes = 16384;
inline constexpr std::size_t kMaxNoteBytes = 131072;

struct PulledRecord {
  std::string device;
  JsonValue record;  // an object
  std::size_t body_bytes = 0;
};

struct PulledNote {
  std::string device;
  std::string path;
  std::optional<std::string> body;  // none: a deletion marker
};

struct ReconcileOutcome {
  std::vector<std::string> lines;
  // The labels of the run's failures the pull met (sync/sync_status's report_wait), in order.
  std::vector<std::string> failures;
  std::size_t records_journalled = 0;
  std::size_t notes_written = 0;
  std::size_t fields_applied = 0;
  std::size_t amend_cards = 0;
  std::size_t supersedes = 0;
  std::size_t other_changes = 0;  // moves, archived notes, case-only renames
  std::size_t refused = 0;
  // A pulled record could not be appended (or a move of it could not be looked at): the pull
  // must be asked for again, and nothing that may depend on it (the records after it, the pulled
  // texts) is written meanwhile.
  bool journal_failed = false;
  // A pulled text could not be written for a passing reason (an I/O error, the writer lock): the
  // pull is asked for again, so the note its journaled records describe still comes.
  bool text_failed = false;
  // A journaled change whose note could not be written: the next run finishes it.
  bool unfinished = false;
  // The notes whose pulled changes wait for the next sync: a move, an archive or a text that
  // could not be applied for a reason that may pass, with everything of the pull that depends on
  // it (the marker of the same note, a text at its new name or with its id). The positions stay,
  // so the pull brings them again, and the push sends nothing of these paths meanwhile.
  std::set<std::string> waiting;
  std::set<std::string> waiting_ids;
  // The notes whose fields the pull wrote: while its records stopped halfway such a note may hold
  // some of a change without the rest, and it is not pushed until the pull is whole.
  std::set<std::string> fields_written;
  // The texts the pull made notes of where the account holds them: path -> SHA-256 of the text
  // (line ends LF). The account holds that text there already, so it does not go up again.
  std::map<std::string, std::string> placed_hashes;
  // The names where the account holds the text of a note this desktop holds elsewhere, and this
  // desktop another note: the push sends that note again.
  std::set<std::string> pushed_over;
  // The pulled texts of notes not here whose place is taken, or not known yet: kept, and offered
  // again with every pull until their note can be made (sync/sync_state's parked texts).
  std::vector<PulledNote> parked;
  // The pulled records not journaled yet, those of earlier pulls first: dated too far ahead of
  // this desktop's clock, or of a note here that cannot be read as a note. Kept (sync/sync_state's
  // waiting records) and offered again with every pull until the clock gets there or the note
  // reads.
  std::vector<PulledRecord> waiting_records;
  // The ids of those dated ahead. A text of such a note not here waits with them: made now, the
  // note would hold changes its journal does not, and this desktop's acts on it would be dated
  // before those records, though made after them.
  std::set<std::string> ahead_ids;

  // Whether anything of the pull waits for it to be asked for again.
  bool held_back() const { return journal_failed || text_failed || !waiting.empty(); }
  // Holds back `path` (and the note's id); unless `said` is false, one line says what waits, the
  // first time only.
  void wait_for(const std::string& path, const std::optional<std::string>& id, bool said = true);
  // The pull waits on `what`, which cannot be read: the run fails naming it (report_wait), and
  // the line ends "; the pull waits for it". The caller holds the pull back.
  void pull_waits_on(const std::string& what);
  // A read of the journal that missed a day file: the pull waits on it (said once) and its
  // records are asked for again.
  void journal_unread(const journal::JournalGap& gap);
};

struct ReconcileInput {
  std::filesystem::path vault;
  std::vector<PulledRecord> records;
  std::vector<PulledNote> notes;
  std::vector<std::string> lines;  // the pull's own lines, which come first
  vault::WriteCtx ctx;
  // The cursor's notes (path -> SHA-256 of the text last pushed from here).
  std::map<std::string, std::string> pushed_notes;
  // The texts parked by earlier pulls, offered before the pull's own.
  std::vector<PulledNote> parked;
  // The records earlier pulls kept waiting for this desktop's clock, offered before the pull's.
  std::vector<PulledRecord> waiting_records;
};

// Why a pulled record is refused ("unknown op", "unknown via", "ts not canonical", "no actor",
// "no device", "not an id", "bad field", "too large"), or nothing when it passes these checks.
std::optional<std::string_view> pulled_record_fault(const PulledRecord& pulled);

// Every check a pulled record passes before it is journalled: the faults above, sync's own actor,
// a path (and a move's destination) that is a syncable note path of the vault. The refusal line,
// or nothing when the record may be appended.
std::optional<std::string> pulled_record_refusal(const PulledRecord& pulled,
                                                 const std::filesystem::path& vault);

// Reconciles one pull under the vault's writer lock, as one journaled write
// (notes/journaled_write.hpp) through which every record and note of it goes: no other process
// (a rank's external-edit pass, its re-apply) ever sees the journal ahead of the notes and takes
// the gap for a hand edit. The write is committed once the whole pull has landed; a kill, a record
// that could not be journaled or a note that could not be written leaves its copy, from which the
// next run finishes what was journaled (a re-pull passes over records it already holds). The
// lock's error when it cannot be taken: then nothing is pulled in.
std::expected<ReconcileOutcome, vault::WriteError> apply_pulled_changes(ReconcileInput input,
                                                                        journal::Journal& journal);

// The result of replacing a note only while its bytes still hash to `expected_sha256`.
enum class SeedReplace { kReplaced, kChanged };
// Replaces the note with `text` (line ends made CR LF) through rewrite_note_atomically under the
// vault's writer lock, checking its stored bytes against the hash inside the lock so that a
// hand edit made meanwhile stays.
std::expected<SeedReplace, std::string> replace_note_if_unchanged(
    const std::filesystem::path& vault, const std::filesystem::path& note,
    std::string_view expected_sha256, std::string_view text);

}  // namespace brisol::sync
