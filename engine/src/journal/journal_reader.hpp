// Reading the journal back: the day files in record order with a warning for every damaged line,
// the per-process cache of the full list, the history queries built on it (who set a field, the
// last value of every field).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "journal/journal.hpp"
#include "platform/file_read.hpp"
#include "text/json_fwd.hpp"
#include "text/yaml_value.hpp"

namespace brisol::journal {

// The one reader of the journal (and of the logs kept as it is, such as the runs ledger, through
// a handle of their own: journal_open). Every read returns what it could not take in with the
// records, and keeps it in the handle's `unread` list; the journal's warnings get one line per
// damaged line or unreadable file, "{file name} unreadable ({reason})" for the latter.
//
// Records are every JSON object with a text `ts` of the day files, in record order: ts text,
// device text, seq number, position read. Without `since` or `holding`: the full list, read once
// and then served from the journal's cache (this process's appends keep it current;
// invalidate_journal_cache forces a re-read); a list read with a gap is read again once
// invalidated. With `since`: day files named before its first 10 characters are skipped unopened
// and records whose ts sorts before `since` are dropped silently. With `holding`: only records
// that hold a JSON text equal to it (and perhaps others); lines that cannot (they hold neither
// its bytes nor a backslash) are passed over unparsed, and only the lines looked at can add
// warnings (for a log read for the records of one key, such as a run's own records in the day's
// runs ledger). Either is a fresh read that neither uses nor fills the cache. The snapshot never
// changes once returned.
JournalRead load_journal_records(Journal& journal,
                                 std::optional<std::string_view> since = std::nullopt,
                                 std::string_view holding = {});

// The full list of load_journal_records, or the gap that kept it from being whole: for a check
// that reads "not journaled" as leave to write (a create made once), which must then wait.
std::expected<JournalSnapshot, JournalGap> load_whole_journal(Journal& journal);

// Every record of the journal's day files in read order (by file name, then line), handed to
// `take` one at a time and not kept, with the warnings load_journal_records gives. What could not
// be read (the first day file by name, or the folder), else none; every gap is kept in `unread`.
std::optional<JournalGap> scan_journal_files(Journal& journal,
                                             const std::function<void(JournalRecord&&)>& take);

// A gap as the lines that name it say it: "{file} unreadable ({reason})", the file named from the
// vault.
std::string journal_gap_text(const JournalGap& gap);
// The reader's warning for a gap: the same with the file named by its name alone, as the warnings
// of the read that met it name it.
std::string journal_gap_warning(const JournalGap& gap);

// One day file's records in line order, handed to `take`, its warnings (as the reader gives them)
// added to `warnings`: the reader's step for one file, for the readers above and for those that
// look up the lines of a few named day files. The stamps of the file as it was opened and read,
// or the error that kept it from being read whole. `content`, when given, gets the SHA-256 (hex)
// of the bytes read, or is left empty when the file has a hole (summing it up would read what the
// scan passed over).
std::expected<platform::FileStamps, std::error_code> scan_journal_day_file(
    const std::filesystem::path& path, std::vector<std::string>& warnings,
    const std::function<void(JournalRecord&&)>& take, std::string* content = nullptr);

// The gap of the handle's day file `path` that could not be read for `error`, vault-relative.
JournalGap journal_day_file_gap(const Journal& journal, const std::filesystem::path& path,
                                const std::error_code& error);

// The SHA-256 (lower-case hex) of a day file's bytes, as scan_journal_day_file's `content` gives
// it, read a stretch at a time; none when the file cannot be read.
std::optional<std::string> journal_day_file_digest(const std::filesystem::path& path);

// The day files of a journal folder, for every reader alike (the clock of journal/record_clock
// too): its entries whose extension is exactly "jsonl". The writer names one by the day of its
// records ("2026-03-04.jsonl"); a copy another program made beside it (a cloud drive's
// "2026-03-04 (1).jsonl") holds records of that day as well, and counts as a day file of it.
bool is_journal_day_file(std::string_view name);
// Whether the day file named `name` may hold records dated `day` ("YYYY-MM-DD") or later: the date
// its name begins with is that day or a later one, or the name begins with no date.
bool journal_day_file_reaches(std::string_view name, std::string_view day);
// The date a day file's name begins with, none when it begins with no date.
std::optional<std::string> journal_day_file_day(std::string_view name);

// The day files directly in `folder`, by file name then path; none when the folder is missing. One
// that cannot be listed throws FolderListingError.
std::vector<std::filesystem::path> list_journal_day_files(const std::filesystem::path& folder);
// The names of those files, in the same order.
std::vector<std::string> list_journal_day_names(const std::filesystem::path& folder);

// The one reader of a note's records: those of the whole journal whose `id` text is `id` (and
// `field` text is `field` when given), in record order, or the gap that kept the journal from
// being read whole (the missing file may hold more of them). From the full list when this handle
// holds it; else from the day files that the places view this handle keeps names the id in
// (places_view.hpp; a bounded number of them), else from the full list, read now. Every way gives
// what a full read of the day files as they are gives: the list is checked against their stamps,
// and the view's rows stand by the one rule of the derived tables (vault/row_trust.hpp) while the
// files they name the id in are read now.
std::expected<JournalRecords, JournalGap> journal_records_for(
    Journal& journal, std::string_view id, std::optional<std::string_view> field = std::nullopt);

// The newest record in which a human actor set `field` of note `id`: a `set` of that field or a
// `create` whose `new` object holds the key. Agent and system records are passed over. None only
// when the whole journal was read; the gap when a day file could not be (it may hold the record).
using HumanOrigin = std::expected<std::optional<JournalRecord>, JournalGap>;
HumanOrigin find_human_field_origin(Journal& journal, std::string_view id, std::string_view field);
// The same, counting only `set` records.
HumanOrigin find_human_field_set(Journal& journal, std::string_view id, std::string_view field);

// (note id, field) -> the record that last set that field; a create is split into one copy per
// key of its `new` object (field = key, old = null, new = the key's value).
using JournalFieldFold = std::map<std::pair<std::string, std::string>, JournalRecord>;
JournalFieldFold fold_journal_by_field(const JournalRecords& records);

// The record's `ts` text, or none.
std::optional<std::string> journal_record_ts(const JournalRecord& record);

// vault_root / "state/.journal-index.json".
std::filesystem::path journal_index_path(const std::filesystem::path& vault_root);

// Days from the first journal date (in the vault's zone) to `today`, both ends counted, >= 1.
std::int64_t journal_age_days(const std::filesystem::path& vault_root,
                              std::chrono::year_month_day today);
// Days from the newest journal record's date (in the vault's zone; the newest day file's name
// when none of its records reads) to `today`, both ends counted, >= 1.
std::int64_t days_since_journal_activity(const std::filesystem::path& vault_root,
                                         std::chrono::year_month_day today);

// A copy of the record's "old" or "new" value; JSON null when the key is absent.
JsonValue get_journal_value(const JsonValue& record, std::string_view key);

// The vault path of a note path taken from a journal record. Records arrive from other desktops
// through sync, so the path is used only when it is vault-relative (no root, no drive prefix, no
// ".." component, no NUL) and its real path stays inside the vault; else none.
std::optional<std::filesystem::path> journal_note_path(const std::filesystem::path& vault_root,
                                                       std::string_view path);

}  // namespace brisol::journal
