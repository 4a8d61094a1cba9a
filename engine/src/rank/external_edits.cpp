#include "rank/external_edits.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "journal/edit_time.hpp"
#include "journal/id_keepers.hpp"
#include "journal/journal_digest.hpp"
#include "journal/journal_entry.hpp"
#include "journal/journal_fold.hpp"
#include "journal/journal_order.hpp"
#include "journal/journal_reader.hpp"
#include "journal/journal_stamps.hpp"
#include "platform/file_kind.hpp"
#include "platform/parallel.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "platform/process_memory.hpp"
#include "rank/fold_check.hpp"
#include "rank/held_notes.hpp"
#include "rank/phase_inputs.hpp"
#include "rank/reapply.hpp"
#include "text/canonical_json.hpp"
#include "text/civil.hpp"
#include "text/dates.hpp"
#include "vault/actors.hpp"
#include "vault/file_bytes.hpp"
#include "vault/ids.hpp"
#include "vault/note.hpp"
#include "vault/note_parse.hpp"
#include "vault/note_table.hpp"
#include "vault/vault.hpp"
#include "vault/writer_lock.hpp"

namespace brisol::rank {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMigrationLine =
    "journal has no migration records \u2014 run scripts/migrate_s1 before relying on "
    "detect_external";

// The value text of `name` among the fields, "null" when absent.
std::string_view known_value(const journal::JournalIndexFields& fields, std::string_view name) {
  auto at = std::lower_bound(
      fields.begin(), fields.end(), name,
      [](const journal::JournalIndexField& f, std::string_view n) { return f.name < n; });
  return at != fields.end() && at->name == name ? at->value : std::string_view("null");
}

// The first day of the records the index has not folded yet: three days before its `through`
// date; none when there is no such date (every record is to fold).
std::optional<std::string> fold_since(const std::optional<std::string>& through) {
  if (!through || through->empty()) return std::nullopt;
  const auto date = parse_ymd_date(std::string_view(*through).substr(0, 10));
  if (!date) return std::nullopt;
  const auto from = add_days(*date, -3);
  if (!from) return std::nullopt;
  return format_iso_date(*from);
}

// The records the index has not folded yet: from fold_since on, or all of them (shared, not
// copied: it can be the whole journal), with what the read could not take in.
journal::JournalRead records_to_fold(journal::Journal& journal,
                                     const std::optional<std::string>& through) {
  return journal::load_journal_records(journal, fold_since(through));
}

// The pass's line for a journal not read whole: no note is judged against it.
std::string gap_line(const journal::JournalGap& gap) {
  return fmt::format("detect_external skipped: {}", journal::journal_gap_text(gap));
}

// The day files records_to_fold reads from `since` on, by name, with their stamps now; none when
// one of them cannot be looked at.
std::optional<std::vector<std::pair<std::string, platform::FileStamps>>> day_file_stamps(
    const fs::path& folder, std::string_view since) {
  std::vector<std::pair<std::string, platform::FileStamps>> days;
  for (const fs::path& path : journal::list_journal_day_files(folder)) {
    if (!journal::journal_day_file_reaches(platform::path_name_utf8(path), since.substr(0, 10)))
      continue;
    // A day file gone or not looked at: no stamps to check against.
    auto stamps = platform::file_stamps(path);
    if (!stamps.is_there()) return std::nullopt;
    days.emplace_back(platform::path_name_utf8(path), stamps.value());
  }
  return days;
}

// The digest of the records' lines, in order: the fold check compares what a run folds.
std::string folded_digest(const journal::JournalRecords& records) {
  std::string lines;
  std::size_t size = 0;
  for (const journal::JournalRecord& record : records) size += record.line().size() + 1;
  lines.reserve(size);
  for (const journal::JournalRecord& record : records) {
    lines.append(record.line());
    lines.push_back('\n');
  }
  return sha256_hex(lines);
}

// Whether the records from the check's first fold day on are those its digest was taken of:
// their day files carry the stamps they had before that fold read them (the file system changes
// a file's stamps with its bytes), or, where that cannot be told, their lines' digest is the same.
bool folded_records_unchanged(journal::Journal& journal, const FoldCheck& check) {
  if (const auto since = fold_since(check.through); since && !check.days.empty()) {
    if (day_file_stamps(journal.folder, *since) == check.days) return true;
  }
  const journal::JournalRead read = records_to_fold(journal, check.through);
  return !read.gap && folded_digest(*read.records) == check.folded;
}

// Folds the records (in record order) into the index: each (note id, field) takes the value of
// its newest set, or of its newest create's `new` object. Walked from the newest record back, so
// that each key's value is read once and older records of a key are passed over. A set of `id`
// is journaled under the note's old id; as a value of that id it would claim that the note which
// kept the id now carries another one (the id repair gives the copy of a shared id a new one, and
// the holder keeps it), so such sets are not folded.
void fold_into_index(journal::JournalIndex& index, const journal::JournalRecords& records) {
  // "id\0field" of the keys a newer record gave. A first fold walks the whole journal: the keys
  // live in one arena, freed at once, and a key met before is looked up without a copy.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept {
      return std::hash<std::string_view>{}(key);
    }
  };
  std::pmr::monotonic_buffer_resource arena;
  std::pmr::unordered_set<std::pmr::string, KeyHash, std::equal_to<>> taken(&arena);
  taken.reserve(records.size());
  std::string key;
  auto take = [&](std::string_view id, std::string_view field) {
    key.assign(id).push_back('\0');
    key.append(field);
    if (taken.find(std::string_view(key)) != taken.end()) return false;
    taken.emplace(key);
    return true;
  };
  journal::JournalRecordValues values;
  const auto set = [&](std::string_view id, std::string_view field, std::string_view text) {
    index.set(id, field, text);
  };
  for (auto it = records.rbegin(); it != records.rend(); ++it) values.fold(*it, take, set);
}

// fold_into_index of the whole journal as its day files are read (fold_journal_day_files), or as
// the journal's digest read them all, when nothing changed since. False, with the index left as it
// was, when they do not hold their records in record order: the caller then folds a whole read.
// The gap of a day file that could not be read: no fold of the journal then.
std::expected<bool, journal::JournalGap> fold_journal_streamed(journal::JournalIndex& index,
                                                               journal::Journal& journal) {
  std::optional<journal::JournalIndex> folded = journal::take_journal_fold(journal);
  if (!folded) {
    auto streamed = journal::fold_journal_day_files(journal);
    if (!streamed) return std::unexpected(streamed.error());
    folded = std::move(*streamed);
  }
  if (!folded) return false;
  folded->through = index.through;
  index = std::move(*folded);
  return true;
}

// The records of the pass go out as one group: each note's records are appended without a flush
// of their own, and the group is made durable once before the index that folds them is written.
struct ExternalWriter {
  journal::Journal& journal;
  const std::string& actor;
  std::optional<std::string> run_id;
  // The lines of a note that has records in the group: [first, end) of the pass's lines.
  struct NoteLines {
    std::size_t first = 0;
    std::size_t end = 0;
    const std::string* rel = nullptr;
  };
  std::vector<NoteLines> recorded;
  std::size_t appended = 0;  // records of the group so far

  bool append(journal::JournalOp op, const std::string& id, const std::string& rel,
              const std::string& ts, std::optional<std::string> field, JsonValue old_value,
              JsonValue new_value) {
    journal::JournalEntry entry =
        journal::journal_entry(vault::WriteCtx{actor, "external", run_id}, op, rel);
    entry.ts = ts;
    entry.id = id;
    entry.field = std::move(field);
    entry.old_value = std::move(old_value);
    entry.new_value = std::move(new_value);
    if (!journal::append_journal_record(journal, journal::build_journal_record(entry)))
      return false;
    ++appended;
    return true;
  }

  // Called after each note's lines with the count of records and lines before it.
  void note_done(std::size_t appended_before, std::size_t first_line,
                 const std::vector<std::string>& lines, const std::string& rel) {
    if (appended > appended_before) recorded.push_back({first_line, lines.size(), &rel});
  }

  // A group that could not be made durable leaves its records as unwritten as a failed append
  // does: each note that had records in it is reported once as unwritable instead of its lines.
  void report_lost(std::vector<std::string>& lines) const {
    std::vector<std::string> kept;
    std::size_t next = 0;
    for (const NoteLines& note : recorded) {
      for (; next < note.first; ++next) kept.push_back(std::move(lines[next]));
      kept.push_back(fmt::format("unwritable: {}", *note.rel));
      next = note.end;
    }
    for (; next < lines.size(); ++next) kept.push_back(std::move(lines[next]));
    lines = std::move(kept);
  }
};

// Folds the records of the candidates' notes that the journal holds now (taken under the writer
// lock) into the index. The journal only grows, so the newest record of each of their fields in
// the fresh read is also the newest overall: folding it over the earlier fold gives what a fold
// of the fresh read would.
// `folded_stamps` are the day files' stamps taken before a streamed fold read them: when the files
// still carry them, no record was appended since and the fold holds every record already.
// The gap when a day file could not be read: a candidate's newest record may be in it.
std::optional<journal::JournalGap> fold_fresh_records(
    journal::Journal& journal, journal::JournalIndex& index,
    const std::vector<const vault::NoteFactsRow*>& candidates,
    const std::optional<journal::JournalStamps>& folded_stamps) {
  if (folded_stamps && journal::take_journal_stamps(journal.folder) == *folded_stamps) return {};
  std::unordered_set<std::string_view> ids;
  for (const vault::NoteFactsRow* row : candidates) ids.insert(row->facts.id);
  journal::invalidate_journal_cache(journal);
  journal::JournalRecords theirs;
  const auto keep_theirs = [&](const journal::JournalRecord& record) {
    const auto id = record.text(journal::JournalRecord::Text::Id);
    if (id && ids.contains(*id)) theirs.push_back(record);
  };
  if (!index.through && !journal.cache) {
    // The whole journal, read file by file: only the candidates' records are kept, put in record
    // order as a whole read would have them.
    auto gap = journal::scan_journal_files(
        journal, [&](journal::JournalRecord&& record) { keep_theirs(record); });
    if (gap) return gap;
    journal::sort_journal_records(theirs);
  } else {
    const journal::JournalRead fresh = records_to_fold(journal, index.through);
    if (fresh.gap) return fresh.gap;
    for (const journal::JournalRecord& record : *fresh.records) keep_theirs(record);
  }
  fold_into_index(index, theirs);
  return {};
}

// What recording a candidate needs of the note as read afresh under the writer lock, made on
// the machine's cores ahead of the recording: its id, its frontmatter as JSON, the canonical text
// of each of its JSON fields (in byte order of the names), its keys, and the time of the file.
// Nothing of it when the note could not be read or is not a note with frontmatter.
struct CandidateNote {
  bool read = false;
  std::optional<std::string> id;
  JsonValue whole;
  std::vector<std::pair<std::string, std::string>> texts;
  std::vector<std::string> keys;
  std::string ts;
};

// The candidate's note from its text, apart from the run's caches: the pass holds each parse
// only while it takes what it needs of it, where a cached one would stay for the whole run (a
// first run has thousands of candidates).
CandidateNote prepare_candidate(const vault::NoteFactsRow& row,
                                const std::expected<std::string, NoteError>& text,
                                const std::optional<platform::FileStamps>& stamps,
                                std::chrono::system_clock::time_point now) {
  CandidateNote out;
  // Without the file's time the edit cannot be dated: the next run looks at the note again.
  if (!text || !stamps || !text->starts_with("---")) return out;
  const auto note = vault::parse_note_uncached(*text);
  if (!note) return out;
  const YamlValue& fm = note->frontmatter;
  out.read = true;
  out.id = get_field_text(fm, "id");
  // A note whose id changed since the listing is looked at again by the next run.
  if (!out.id || *out.id != row.facts.id) return out;
  out.whole = yaml_to_json_value(fm);
  if (out.whole.is_object()) {
    // An object's members come in byte order of their names.
    for (const auto& [field, value] : out.whole.items()) {
      out.texts.emplace_back(field, canonical_json(value));
    }
  }
  out.keys = list_mapping_keys(fm);
  out.ts = journal::hand_edit_ts(*stamps, now);
  return out;
}

// The canonical text of the note's field `key`, "null" when it has none.
std::string_view current_text(const CandidateNote& note, std::string_view key) {
  auto at = std::lower_bound(
      note.texts.begin(), note.texts.end(), key,
      [](const std::pair<std::string, std::string>& t, std::string_view k) { return t.first < k; });
  return at != note.texts.end() && at->first == key ? std::string_view(at->second)
                                                    : std::string_view("null");
}

// The sets of `field` that lost a conflict the sync settled here, as (ts, device, seq) of each
// loser its supersede records name. Such a write may come later in record order than the write
// that beat it (one stamp, the winner's writer of a higher class): the note keeps the winner's
// value, and the loser is no value of the note's to differ from.
std::set<std::tuple<std::string, std::string, std::int64_t>> superseded_writes(
    const journal::JournalRecords& records, std::string_view field) {
  std::set<std::tuple<std::string, std::string, std::int64_t>> losers;
  for (const journal::JournalRecord& record : records) {
    if (!record.op_is(journal::JournalOp::Supersede) ||
        !record.text_is(journal::JournalRecord::Text::Field, field)) {
      continue;
    }
    const JsonValue loser = record.member("old");
    if (!loser.is_object()) continue;
    const auto ts = json_str_field(loser, "ts");
    const auto seq = journal::journal_seq_number(loser);
    if (!ts || !seq) continue;
    losers.emplace(std::string(*ts), journal::journal_device_text(loser), *seq);
  }
  return losers;
}

// Whether this very edit (the field's value as the file stands, made at the file's time) has an
// external record already that no later set of the field undid: a run killed after the append, or
// an index that missed it, would otherwise journal the same edit again. A day file that cannot be
// read may hold the record: the gap then, and the edit waits for a run that can tell.
std::expected<bool, journal::JournalGap> edit_already_journaled(journal::Journal& journal,
                                                                const std::string& id,
                                                                const std::string& field,
                                                                const std::string& ts,
                                                                std::string_view cur_text) {
  const auto records = journal::journal_records_for(journal, id);
  if (!records) return std::unexpected(records.error());
  // A write made to a hand copy before the id repair gave the copy an id of its own is the copy's:
  // the note that kept the id never held it, so it is no value of the note's to differ from.
  const auto copy_writes = repaired_copy_writes(*records);
  const auto losers = superseded_writes(*records, field);
  // The record of this very edit is dated at or after the file's time (the journal's clock may
  // have lifted it past records this desktop held), and no later set of the field differs.
  bool journaled = false;
  bool passed_over = false;
  std::optional<std::string> note_value;  // the newest write of the field that was the note's
  for (const journal::JournalRecord& record : *records) {
    if (record.op_is(journal::JournalOp::Create) && record.new_is_object()) {
      const JsonValue made = record.member("new");
      auto at = made.find(std::string(field));
      note_value = canonical_json(at == made.end() ? JsonValue() : *at);
    }
    if (!record.op_is(journal::JournalOp::Set) ||
        !record.text_is(journal::JournalRecord::Text::Field, field)) {
      continue;
    }
    if (copy_writes.contains(std::string(record.line())) ||
        (!losers.empty() &&
         losers.contains({std::string(record.ts()), std::string(record.device()), record.seq()}))) {
      passed_over = true;
      continue;
    }
    note_value = canonical_json(record.member("new"));
    const bool same = journal::canonical_texts_equal(*note_value, cur_text);
    if (!same) {
      journaled = false;
    } else if (record.text_is(journal::JournalRecord::Text::Via, "external") &&
               record.ts() >= std::string_view(ts)) {
      journaled = true;
    }
  }
  // Differing only from a copy's write or a write that lost its conflict, the note holds what the
  // journal last wrote to it.
  if (passed_over && note_value && journal::canonical_texts_equal(*note_value, cur_text)) {
    return true;
  }
  if (passed_over && !note_value && cur_text == "null") return true;
  return journaled;
}

// Records what differs between the note as it stands (read now, under the writer lock) and the
// index: one "set" per differing field, or a "create" for a note the journal never saw. The
// records' `ts` is the file's time as seen in this same look.
void record_note(const vault::NoteFactsRow& row, const CandidateNote& note,
                 journal::JournalIndex& index, ExternalWriter& writer,
                 std::vector<std::string>& lines) {
  if (!note.read || !note.id || *note.id != row.facts.id) return;
  const std::string& id = *note.id;
  const std::string& rel = row.rel;
  const JsonValue& whole = note.whole;
  const journal::JournalIndexFields* known = index.find(id);
  const std::size_t appended_before = writer.appended;
  const std::size_t first_line = lines.size();
  if (known == nullptr) {
    if (!writer.append(journal::JournalOp::Create, id, rel, note.ts, std::nullopt, JsonValue(),
                       whole)) {
      lines.push_back(fmt::format("unwritable: {}", rel));
      return;
    }
    index.add_note(id);
    for (const auto& [field, text] : note.texts) index.set(id, field, text);
    lines.push_back(fmt::format("external create {}", rel));
    writer.note_done(appended_before, first_line, lines, rel);
    return;
  }

  // The known fields and the note's, each once, in byte order (the known list is sorted).
  std::vector<std::string> keys;
  keys.reserve(known->size() + note.keys.size());
  for (const journal::JournalIndexField& field : *known) keys.emplace_back(field.name);
  const std::size_t known_count = keys.size();
  keys.insert(keys.end(), note.keys.begin(), note.keys.end());
  std::sort(keys.begin() + static_cast<std::ptrdiff_t>(known_count), keys.end());
  std::inplace_merge(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(known_count),
                     keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  bool unwritable = false;
  bool gap_told = false;
  static const JsonValue kNull;
  for (const std::string& key : keys) {
    if (key == "judgment") continue;
    const std::string_view cur_text = current_text(note, key);
    const std::string_view old_text = known_value(*known, key);
    if (journal::canonical_texts_equal(cur_text, old_text)) continue;
    auto in_note = whole.is_object() ? whole.find(key) : whole.end();
    const JsonValue& cur = in_note == whole.end() ? kNull : *in_note;
    const JsonValue old_value = parse_json(old_text).value_or(JsonValue());
    const auto journaled = edit_already_journaled(writer.journal, id, key, note.ts, cur_text);
    if (!journaled && !gap_told) lines.push_back(gap_line(journaled.error()));
    gap_told = gap_told || !journaled;
    if (!journaled || *journaled) continue;
    if (!writer.append(journal::JournalOp::Set, id, rel, note.ts, key, old_value, cur)) {
      // Left as it was, so the next run sees the difference again and retries.
      if (!unwritable) lines.push_back(fmt::format("unwritable: {}", rel));
      unwritable = true;
      continue;
    }
    index.set(id, key, cur_text);
    lines.push_back(fmt::format("external edit {} on {}", key, rel));
  }
  writer.note_done(appended_before, first_line, lines, rel);
}

// Whether nothing moved since a run that found nothing: the same index, records, notes and
// greatest record time give the same result, so the index is left unread.
bool nothing_moved_since_check(const fs::path& vault, journal::Journal& journal,
                               const std::optional<platform::FileStamps>& index_stamps,
                               const std::optional<platform::FileStamps>& table_stamps,
                               const std::string& now_ts) {
  const auto check = read_fold_check(vault);
  if (!check || !index_stamps || !table_stamps || check->index != *index_stamps ||
      check->table != *table_stamps) {
    return false;
  }
  // A digest that missed a day file cannot tell its newest record: the pass looks for itself.
  const journal::JournalDigest& digest = journal::journal_digest(journal);
  if (!digest.gaps.empty()) return false;
  const std::optional<std::string> greatest = digest.greatest_ts;
  return greatest && *greatest == check->greatest && check->through == *greatest &&
         *greatest <= now_ts && folded_records_unchanged(journal, *check);
}

// The journal index as read, with the records since its `through` folded in.
struct FoldedIndex {
  journal::JournalIndex index;
  bool was_read = false;
  std::optional<std::string> through_read;
  // The records folded, kept only for the check a quiet run leaves.
  journal::JournalSnapshot folded;
  bool changed = false;
  // The day files as the streamed fold found them, so that the look under the writer lock need
  // not read the whole journal again when nothing was appended since.
  std::optional<journal::JournalStamps> streamed_stamps;
  // The day files a fold of recent days reads, stamped before it reads them, for the check.
  std::optional<std::vector<std::pair<std::string, platform::FileStamps>>> folded_days;
  // Whether a differing note was left out as held back by an unfinished write: its difference is
  // still to be looked at, so no check may tell the next run that nothing is.
  bool held_back = false;
  // A day file (or the folder) that could not be read: any note's history may be in it, so no note
  // is judged, and the index is kept as it was read for the next run.
  std::optional<journal::JournalGap> gap;
};

// Reads the index and folds the journal's newer records into it. A first fold (no index) reads
// the whole journal: file by file where it can, so that the records are never all held at once.
FoldedIndex fold_journal_into_index(journal::Journal& journal, const fs::path& index_path) {
  FoldedIndex out;
  std::optional<journal::JournalIndex> read = journal::read_journal_index(index_path);
  out.was_read = read.has_value();
  out.index = read ? std::move(*read) : journal::JournalIndex();
  out.through_read = out.index.through;
  if (!out.was_read && !journal.cache) {
    out.streamed_stamps = journal::take_journal_stamps(journal.folder);
  }
  std::expected<bool, journal::JournalGap> streamed = false;
  if (!out.was_read && !journal.cache) streamed = fold_journal_streamed(out.index, journal);
  if (!streamed) {
    out.gap = streamed.error();
    return out;
  }
  if (!*streamed) {
    out.streamed_stamps.reset();
    if (const auto since = fold_since(out.index.through)) {
      out.folded_days = day_file_stamps(journal.folder, *since);
    }
    journal::JournalRead read = records_to_fold(journal, out.index.through);
    if (read.gap) {
      out.gap = std::move(read.gap);
      return out;
    }
    out.folded = std::move(read.records);
    fold_into_index(out.index, *out.folded);
  }
  out.changed = out.index.values_changed();
  // The records are kept only for the check a quiet run leaves; otherwise they are let go here,
  // so that the appends below need not copy the journal's list (the whole journal on a first run).
  if (!out.was_read || out.changed) out.folded.reset();
  // A first fold read the whole journal on the machine's cores: what it read is let go by now.
  if (!out.was_read) platform::hand_back_freed_memory();
  return out;
}

// The notes that may differ from the journal: those whose fields do not read as the index's
// (the digest of each side's canonical texts). Most notes have nothing to report and are not
// read.
std::vector<const vault::NoteFactsRow*> differing_notes(
    const std::vector<vault::NoteFactsRow>& rows, const journal::JournalIndex& index) {
  std::vector<const vault::NoteFactsRow*> candidates;
  std::vector<const vault::NoteFactsRow*> with_ids;
  std::vector<std::string_view> ids;
  for (const vault::NoteFactsRow& row : rows) {
    if (!row.facts.readable || row.facts.id.empty()) continue;
    with_ids.push_back(&row);
    ids.push_back(row.facts.id);
  }
  const auto known = index.fields_digests(ids, journal::known_form_digest);
  for (std::size_t i = 0; i < with_ids.size(); ++i) {
    if (known[i] && *known[i] == with_ids[i]->facts.form) continue;
    candidates.push_back(with_ids[i]);
  }
  return candidates;
}

// Takes out the candidates that an unfinished write still holds back (every one, when what the
// writes hold cannot be read). Their gap is the engine's own change, not yet landed: it is no
// one's edit, and their index values stay as the journal has them, so that once the change lands
// nothing is seen, and an edit made meanwhile is seen against the change's value.
bool leave_out_held(const fs::path& vault, std::vector<const vault::NoteFactsRow*>& candidates) {
  const HeldNotes held(vault);
  if (held.none()) return false;
  const std::size_t before = candidates.size();
  std::erase_if(candidates, [&](const vault::NoteFactsRow* row) { return held.holds(row->rel); });
  return candidates.size() != before;
}

// Takes out the candidates that are hand copies still carrying the id of the note they were
// copied from (the id repair could not give them one of their own): what differs in a copy is the
// copy's, never an edit of that note, and it is journaled once the copy has its own id.
bool leave_out_copies(const std::vector<vault::NoteFactsRow>& rows, journal::Journal& journal,
                      std::vector<const vault::NoteFactsRow*>& candidates) {
  if (candidates.empty()) return false;
  const auto shared = journal::keepers_of_shared_ids(rows, journal);
  if (shared.empty()) return false;
  const std::size_t before = candidates.size();
  std::erase_if(candidates, [&](const vault::NoteFactsRow* row) {
    auto kept = shared.find(row->facts.id);
    return kept != shared.end() && !kept->second.keeps(*row);
  });
  return candidates.size() != before;
}

// Records the candidates' differences; false when the records may not be on the device. Each
// candidate is decided under the writer lock, on the note as it stands and against the journal
// as it stands: a write made by another process since the listing read the note, or since the
// fold, is no hand edit, and must never be recorded as one (nor later put back by the re-apply).
bool record_candidates(const fs::path& vault, journal::Journal& journal, FoldedIndex& folded,
                       std::vector<const vault::NoteFactsRow*> candidates, ExternalWriter& writer,
                       std::vector<std::string>& lines) {
  journal::JournalIndex& index = folded.index;
  auto lock = vault::lock_note_writer(vault);
  if (!lock) {
    for (const vault::NoteFactsRow* row : candidates) {
      lines.push_back(fmt::format("unwritable: {}", row->rel));
    }
    candidates.clear();
  } else {
    // Looked at under the lock, so that no write can be cut short between the look and the read.
    if (leave_out_held(vault, candidates)) folded.held_back = true;
    if (auto gap = fold_fresh_records(journal, index, candidates, folded.streamed_stamps)) {
      lines.push_back(gap_line(*gap));
      folded.gap = std::move(gap);
      return true;  // nothing recorded: the candidates wait for a whole read
    }
  }
  const auto looked_at = platform::now();
  // A stretch of candidates at a time: read in turn, made ready on the machine's cores, still
  // under the lock, then recorded in listing order.
  constexpr std::size_t kStretch = 512;
  journal::JournalGroup group(journal);
  for (std::size_t from = 0; from < candidates.size(); from += kStretch) {
    const std::size_t count = std::min(kStretch, candidates.size() - from);
    // A note that still carries the stamps the listing took leaves the run's listing standing:
    // the passes after this one need not list the vault again.
    std::vector<std::expected<std::string, NoteError>> texts;
    std::vector<std::optional<platform::FileStamps>> stamps(count);
    texts.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
      const vault::NoteFactsRow& row = *candidates[from + k];
      texts.push_back(vault::read_note_fresh_listed(*row.path, row.stamps, &stamps[k]));
    }
    std::vector<CandidateNote> notes(count);
    platform::for_each_index(count, [&](std::size_t k) {
      notes[k] = prepare_candidate(*candidates[from + k], texts[k], stamps[k], looked_at);
      texts[k] = std::string();
    });
    for (std::size_t k = 0; k < count; ++k) {
      record_note(*candidates[from + k], notes[k], index, writer, lines);
      notes[k] = CandidateNote();
    }
  }
  return group.commit().has_value();
}

// Saves the index when it learnt something (or lacks its map) and leaves the fold check for the
// next run when this one folded nothing new and found nothing; drops it otherwise.
void keep_index_and_check(const fs::path& vault, journal::Journal& journal, FoldedIndex& folded,
                          const fs::path& index_path,
                          const std::optional<platform::FileStamps>& index_stamps,
                          const std::optional<platform::FileStamps>& table_stamps,
                          const std::string& now_ts, bool recorded,
                          const std::vector<std::string>& lines) {
  journal::JournalIndex& index = folded.index;
  const std::optional<std::string>& through_read = folded.through_read;
  // The index's `through` is the newest record time capped at now: a record stamped ahead of the
  // clock must not move the fold window past the engine's own later writes. A digest that missed a
  // day file cannot tell the newest record: `through` stays as read (the next run folds from
  // where this one did), and no check is left.
  journal::invalidate_journal_cache(journal);
  const journal::JournalDigest& digest = journal::journal_digest(journal);
  const bool whole = digest.gaps.empty();
  const std::optional<std::string> greatest = whole ? digest.greatest_ts : std::nullopt;
  if (whole) {
    index.through = greatest ? std::optional(std::min(*greatest, now_ts)) : std::nullopt;
  } else {
    index.through = through_read;
  }
  // An index that learnt nothing new stays as it is (it is large on a long journal), also when
  // only the cap at now moved `through`: a `through` further back only widens the next fold.
  const bool cap_moved_only = folded.was_read && !index.values_changed() && through_read &&
                              greatest && *greatest > now_ts && *through_read <= *greatest;
  if (cap_moved_only) index.through = through_read;
  const bool index_kept = index.text_is(index.bytes_read());
  // A changed index is written with its map; a kept one gets a map when it was read without.
  if (index_kept ? !index.read_with_map() : recorded) {
    index.save(index_path, journal::known_form_digest, !index_kept);
  }
  // A run that folded nothing new and found nothing leaves the check for the next one.
  if (folded.folded && index_kept && folded.was_read && !folded.changed && lines.empty() &&
      !folded.held_back && index_stamps && table_stamps && index.through && greatest &&
      *index.through == *greatest) {
    FoldCheck check{
        *index_stamps, *table_stamps, *index.through, *greatest, folded_digest(*folded.folded), {}};
    // The stamps name the days the check's own `through` makes a later run fold.
    if (folded.folded_days && fold_since(check.through) == fold_since(through_read)) {
      check.days = std::move(*folded.folded_days);
    }
    save_fold_check(vault, check);
  } else {
    drop_fold_check(vault);
  }
}

}  // namespace

std::vector<std::string> detect_external(const fs::path& vault, journal::Journal& journal,
                                         const std::string& run_id) {
  std::vector<std::string> lines;
  const fs::path index_path = journal::journal_index_path(vault);
  // Stamped before reading: an index changed meanwhile carries other stamps next time. An index
  // whose stamps cannot be told proves nothing unchanged: the pass runs whole, as with no index.
  std::optional<platform::FileStamps> index_stamps;
  if (auto looked = platform::regular_file_stamps(index_path); looked.is_there()) {
    index_stamps = std::move(looked).value();
  }
  // A first run (no index yet) has read the whole journal by now and folds all of it below: the
  // memory the passes before let go is handed back first, so that the listing's reads and the
  // fold do not stack their peak on it.
  if (!index_stamps) platform::hand_back_freed_memory();
  // The listing shows the vault as the id repair and the re-apply left it.
  const auto rows = vault::list_vault_note_facts(vault);
  if (!rows->empty() && !journal::journal_digest(journal).has_migration) {
    lines.emplace_back(kMigrationLine);
    return lines;
  }
  const auto human = vault::read_human_actor(vault);
  if (!human) {
    lines.push_back(fmt::format("detect_external skipped: {}", human.error()));
    return lines;
  }

  const auto now = platform::now();
  const std::string now_ts = journal::format_utc_timestamp(now);
  const std::optional<platform::FileStamps> table_stamps = vault::note_table_holding(vault, *rows);
  if (nothing_moved_since_check(vault, journal, index_stamps, table_stamps, now_ts)) {
    vault::save_note_table(vault, *rows);  // rows kept out as too recent may be trusted by now
    return lines;
  }

  FoldedIndex folded = fold_journal_into_index(journal, index_path);
  if (folded.gap) {
    // Judged against part of the journal, a note whose record the gap holds would be taken for a
    // hand edit: the pass waits, and the index is left as it was read.
    lines.push_back(gap_line(*folded.gap));
    drop_fold_check(vault);
    return lines;
  }
  std::vector<const vault::NoteFactsRow*> candidates = differing_notes(*rows, folded.index);
  // A copy left out is still to be looked at: no check may tell the next run that nothing is.
  if (leave_out_copies(*rows, journal, candidates)) folded.held_back = true;
  ExternalWriter writer{journal, *human, run_id};
  bool recorded = true;
  if (!candidates.empty()) {
    recorded = record_candidates(vault, journal, folded, std::move(candidates), writer, lines);
  }
  // The index may claim the records only once they are on the device; when they may not be,
  // the index stays as it was and the next run sees the same differences again.
  if (!recorded) writer.report_lost(lines);
  if (folded.gap) {
    drop_fold_check(vault);
    return lines;
  }
  keep_index_and_check(vault, journal, folded, index_path, index_stamps, table_stamps, now_ts,
                       recorded, lines);
  vault::save_note_table(vault, *rows);
  // A first run's fold, its records and the table's text are let go by now, before the phases
  // after this pass read the cards, events and tasks.
  if (!folded.was_read) platform::hand_back_freed_memory();
  return lines;
}

std::vector<std::string> record_hand_made_note(const fs::path& vault, journal::Journal& journal,
                                               const std::optional<std::string>& run_id,
                                               std::string_view rel) {
  std::vector<std::string> lines;
  const auto rows = vault::list_vault_note_facts(vault);
  auto row =
      std::ranges::find_if(*rows, [&](const vault::NoteFactsRow& r) { return r.rel == rel; });
  if (row == rows->end() || !row->facts.readable || row->facts.id.empty()) return lines;
  // Before the vault's migration the pass records nothing; the planning run says why.
  if (!journal::journal_digest(journal).has_migration) return lines;
  const auto human = vault::read_human_actor(vault);
  if (!human) return lines;
  // No index: every record of the note's id is folded afresh under the writer lock, so that it is
  // judged against the journal as a whole.
  FoldedIndex folded;
  ExternalWriter writer{journal, *human, run_id};
  if (!record_candidates(vault, journal, folded, {&*row}, writer, lines)) writer.report_lost(lines);
  // The index and the check a quiet run left say nothing of this note's records: the next run
  // folds them and looks at every note again.
  drop_fold_check(vault);
  return lines;
}

}  // namespace brisol::rank
