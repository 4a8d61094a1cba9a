// The vault's journal: one canonical JSON line per change, appended to state/journal/<date>.jsonl
// before the note itself changes. This module builds records, stamps the process-wide `seq`,
// and owns the durable line writer that run records and other JSON-lines logs share.
//
// What survives a failure. Every change of notes is one journaled write
// (notes/journaled_write.hpp): its records are copied to its recovery copy in state/, then appended
// to the day file, then the notes change, then the copy is removed.
// - A kill at any moment: a line is written whole by one write or not at all. Killed before its
//   records reach the day file, the change never happened (the next run removes its copy and
//   staged texts); killed after, the next command finishes it from the copy before it reads the
//   vault. A group of records (one set's fields, one settlement) goes out in one write.
// - An I/O error at any call (EIO, ENOSPC): an append that opened the day file counts as made,
//   even when its write or flush failed (the copy then says so); the change is left to the next
//   run, which journals again from the copy what no day file holds whole and finishes it, and the
//   command's error ends "; the change is journaled and the next run finishes it". An append
//   whose day file could not be opened leaves nothing (no copy, no staged text) and ends
//   "; nothing was written". A group torn by a short write is journaled again whole by the next
//   run.
// - Power loss: the copy's folder (state/) is flushed before the first journal line, and the
//   copy's lines reach the device no later than the journal's (flushed first, in the same
//   commit), so a journaled change is always found again. A new note's text is flushed under its
//   staged name, and that name's folder, before its create record is appended. The folders of a
//   change's renames (a move's two folders, an archive's, a new note put in place, a rewritten
//   note's) are flushed before the copy is removed, so a change whose copy is gone is on the
//   device. A note write after the journal's flush may be lost with the power while the copy is
//   there; its record and copy are on the device, and the next run finishes it. Lines appended
//   after the last flush may be lost, with the changes they describe, which had not been made
//   yet.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "journal/journal_op.hpp"
#include "journal/journal_record.hpp"
#include "journal/journal_stamps.hpp"
#include "text/json_fwd.hpp"

namespace brisol::journal {

// A journal record is a JSON object with the keys ts, device, actor, via, run_id, op, id, path,
// field, old, new, evidence and seq; records read back from disk may carry any JSON in any key.
// Read back, it is a JournalRecord (journal/journal_record.hpp); a writer builds it from a
// JournalEntry (journal/journal_entry.hpp).
using JournalRecords = std::vector<JournalRecord>;
// A shared, read-only view of a full journal read; holding it never blocks appends.
using JournalSnapshot = std::shared_ptr<const JournalRecords>;
struct JournalDigest;
class PlacesView;
struct JournalPendingFlush;
class JournalLineCopy;

// What kept a read of the journal from being whole: the day file that could not be read (or the
// journal folder itself, when it could not be looked at), vault-relative, and the system's reason.
// Records it holds may be missing from the read, so nothing may be taken as never journaled.
struct JournalGap {
  std::string file;
  std::string reason;
  friend bool operator==(const JournalGap&, const JournalGap&) = default;
};

// A read of the journal: its records, and what kept the read from being whole. While `gap` is set
// the records of the gap's file may be missing: no decision that rests on "never journaled" (no
// human set this field, no earlier value, not yet pushed) may be taken from them.
struct JournalRead {
  JournalSnapshot records;
  std::optional<JournalGap> gap;
};

// The recovery copy of the transaction open on a journal handle (notes/journaled_write.hpp), set
// by the transaction for its lifetime. A copy of the handle starts with none: the copy belongs to
// the handle the transaction was opened on.
struct OpenLineCopy {
  JournalLineCopy* copy = nullptr;
  OpenLineCopy() = default;
  OpenLineCopy(const OpenLineCopy&) noexcept {}
  OpenLineCopy& operator=(const OpenLineCopy&) noexcept { return *this; }
};

// A failure of the line writer.
struct JournalError {
  enum class Kind : std::uint8_t { TimestampMissing, Io };
  Kind kind = Kind::Io;
  std::string detail;  // the operating system's error text (Io)
  // Whether the line may have reached the day file: it was opened and written to, or only its
  // flush failed. Such a record counts as journaled (the next run finishes its change); one whose
  // day file could not be opened cannot be in the journal.
  bool attempted = false;
  // Whether any of the lines may be in the day file (a write of them began): when not, the
  // record is journaled only through the copy's mark that it was tried.
  bool wrote_some = false;

  // "ledger record needs an ISO 'ts'" or "io: {}".
  std::string message() const;
  static JournalError timestamp_missing() { return {Kind::TimestampMissing, {}}; }
  static JournalError io(std::string text) { return {Kind::Io, std::move(text)}; }
};

// The handle of one vault's journal.
struct Journal {
  std::filesystem::path vault_root;
  std::filesystem::path folder;       // vault_root / "state/journal"
  std::vector<std::string> warnings;  // of the last read (journal_reader)
  // The full record list in record order, or null before the first full read. Filled by
  // load_journal_records, kept in order by this process's own appends, dropped by
  // invalidate_journal_cache. Not for direct use.
  std::shared_ptr<JournalRecords> cache;
  // Positions in `cache` of each note id's records, built on the first query by id and kept
  // while appends land at the end of the list (valid only while `id_index_ready`).
  std::unordered_map<std::string, std::vector<std::size_t>> id_index;
  bool id_index_ready = false;
  // invalidate_journal_cache only marks the list unverified: the next full read keeps it (and the
  // warnings of the read that filled it) when the day files still carry the stamps the list was
  // read with, kept current by this process's own appends; any other change re-reads them all.
  bool cache_unverified = false;
  bool stamps_valid = false;
  JournalStamps stamps;
  std::vector<std::string> cache_warnings;
  std::vector<JournalGap> cache_gaps;  // what the read that filled the list could not take in
  // What the rank run's passes need of the whole journal, read without keeping the full list
  // (journal_digest.hpp); kept current by this process's appends and checked against the
  // stamps like the list. Not for direct use.
  std::shared_ptr<JournalDigest> digest;
  bool digest_unverified = false;
  // The places of notes and the hashes of held records (places_view.hpp), once asked for; kept
  // current by this process's appends and checked against each day file's stamps on every use.
  // Not for direct use.
  std::shared_ptr<PlacesView> places_view;
  // The run whose records the digest counts.
  std::string counted_run_id;
  // While a JournalGroup is open: the day files its appends wrote without flushing them.
  std::shared_ptr<JournalPendingFlush> pending;
  // While a transaction is open on this handle: its copy, which every line appended through this
  // handle goes to first (the innermost transaction's).
  OpenLineCopy open_copy;
  // Every day file (or the folder) that a read through this handle could not take in, since the
  // handle was opened, each once, in the order met: what a run names even when a later read of
  // the same file succeeds, since a pass may have acted on the read that missed it.
  std::vector<JournalGap> unread;
};

// A handle with no warnings and no cache; touches no file.
Journal journal_open(const std::filesystem::path& vault_root);
// The same for another log of the vault kept as the journal is (one JSON line per record in day
// files, such as the runs ledger): `folder` inside `vault_root`, which names its gaps.
Journal journal_open(const std::filesystem::path& vault_root, const std::filesystem::path& folder);

// Adds the gaps a read through the handle met to its `unread` list (a file met before keeps its
// place and first reason).
void note_journal_gaps(Journal& journal, const std::vector<JournalGap>& gaps);

// UTC "YYYY-MM-DDTHH:MM:SS.mmmZ" (milliseconds truncated) of the instant, or of now.
std::string format_utc_timestamp(
    std::optional<std::chrono::system_clock::time_point> at = std::nullopt);

// BRISOL_DEVICE, COMPUTERNAME, HOSTNAME: the first set to a non-empty valid UTF-8 text, as it
// stands; else "unknown".
std::string device_name();

// Stamps `seq` from the process-wide counter on a record that has none (as the appends do).
void stamp_journal_seq(JsonValue& record);

// Stamps `seq` from the process-wide counter when the record has none, dates it no earlier than
// just after what this desktop holds (journal/record_clock.hpp), appends it to the day file, and
// on success adds it to the journal's cached list (when there is one) in record order. The line
// goes first to the copy of the transaction open on the handle, if any.
std::expected<void, JournalError> append_journal_record(Journal& journal, JsonValue record);
// The same for a record kept exactly as given, with no `seq` added and its time untouched: a
// pulled record (its `seq` is its own desktop's) and sync's supersede record, which is written as
// built. Records this process makes afterwards order after it.
std::expected<void, JournalError> append_journal_record_as_given(Journal& journal,
                                                                 JsonValue record);
// The same, with the line copied first to `copy` (none: copied nowhere), whatever transaction is
// open on the handle.
std::expected<void, JournalError> append_journal_record_as_given(Journal& journal, JsonValue record,
                                                                 JournalLineCopy* copy);

// Appends made while a group is open skip their own flush to the device (each still one whole
// line, with the cache and digest kept as for any append); commit() then flushes every day file
// they wrote once, and the journal folder when one of them was created. Nothing that relies on
// the group's records (the journal index, a note change they describe) may be written before
// commit() succeeded. A group inside an open one joins it. Left without commit(), it flushes
// what it can.
class JournalGroup {
 public:
  explicit JournalGroup(Journal& journal);
  ~JournalGroup();
  JournalGroup(const JournalGroup&) = delete;
  JournalGroup& operator=(const JournalGroup&) = delete;

  // Ends the group. On failure ("io: {}", as a failed append) the group's records may not be on
  // the device, or not under the journal's folder: treat them as not written. The journal's
  // cached list and digest are then dropped, so the next read sees what the disk holds.
  std::expected<void, JournalError> commit();

 private:
  Journal& journal_;
  bool owner_ = false;
};

// Appends the record's canonical JSON line (CR LF terminated) to "<first 10 chars of ts>.jsonl"
// in `folder`, creating the folder when missing. The ts must start with an ASCII YYYY-MM-DD date.
std::expected<void, JournalError> append_jsonl_record(const std::filesystem::path& folder,
                                                      const JsonValue& record);

// The file `copy` that every journal line appended with it (its records and pulled ones alike) is
// first appended to; it reaches the device no later than the journal line: an append that
// flushes flushes the copy first, a group's commit flushes its copies before its day files. A
// line whose copy cannot be written is not appended to the journal either ("io: {}"). The copy
// is how a write that a kill, an I/O error or a power cut stops after its records are journaled
// is found and finished (notes/journaled_write.hpp, which owns it).
class JournalLineCopy {
 public:
  explicit JournalLineCopy(std::filesystem::path copy) : copy_(std::move(copy)) {}
  JournalLineCopy(const JournalLineCopy&) = delete;
  JournalLineCopy& operator=(const JournalLineCopy&) = delete;

  const std::filesystem::path& path() const { return copy_; }
  // Whether a line copied here may have reached the journal (JournalError::attempted).
  bool attempted() const { return attempted_; }
  // Whether anything was written to the copy (the file exists).
  bool written() const { return written_; }

 private:
  friend struct JournalLineCopyAccess;
  std::filesystem::path copy_;
  bool attempted_ = false;
  bool written_ = false;
};

// In a copy, the line ["group", n] before n record lines that went to the journal in one write.
inline constexpr std::string_view kJournalGroupMarker = "group";
// In a copy, the line ["attempted"] after lines whose append to the day file failed once the file
// was open: they count as journaled, whatever the day file holds of them.
inline constexpr std::string_view kJournalAttemptedMarker = "attempted";

// Appends `lines` (whole CR LF lines, not records) to `copy` and not to the journal: what the next
// run needs besides the records to finish a write (notes/journaled_write.hpp). Nothing or the
// error ("io: {}").
std::optional<JournalError> append_to_line_copy(JournalLineCopy& copy, std::string_view lines);

// Drops the cached list so that the next read goes to disk (for records other processes wrote);
// the disk is asked for the day files' stamps first and read again only when they changed.
void invalidate_journal_cache(Journal& journal);

}  // namespace brisol::journal
