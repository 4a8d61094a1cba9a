#include "notes/journaled_write.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include "journal/journal_batch.hpp"
#include "notes/unfinished_writes.hpp"
#include "platform/atomic_file.hpp"
#include "platform/durable_append.hpp"
#include "platform/file_system.hpp"
#include "platform/platform.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::notes {

namespace fs = std::filesystem;

vault::WriteError journal_error(const journal::JournalError& error) {
  return error.kind == journal::JournalError::Kind::Io
             ? vault::WriteError::io_failed(error.message())
             : vault::WriteError::failed(error.message());
}

vault::WriteError journal_write_error(const journal::JournalError& error) {
  vault::WriteError out = journal_error(error);
  out.fate = error.attempted ? vault::WriteFate::Journaled : vault::WriteFate::NothingWritten;
  return out;
}

std::expected<void, vault::WriteError> check_readable_result(std::string_view label,
                                                             std::string_view text) {
  const std::optional<std::string> reason = vault::unreadable_as_written(text);
  if (!reason) return {};
  // The reason keeps " once written": it is not the note's size now.
  return std::unexpected(vault::WriteError::unreadable(
      std::string(label), fmt::format("would be {} once written", *reason)));
}

namespace {
// A new copy's name in state/ (which holds the writer lock's file, so it is there).
fs::path copy_file(const fs::path& vault) {
  static std::atomic<std::uint64_t> next{0};
  const std::int64_t pid = platform::current().process_id();
  return vault / "state" / fmt::format("{}{}-{}", kUnfinishedWritesPrefix, pid, next++);
}
}  // namespace

JournaledWrite::JournaledWrite(const vault::NoteWriterLock& lock, journal::Journal& journal)
    : journal_(journal),
      vault_(journal.vault_root),
      file_(copy_file(journal.vault_root)),
      copy_(file_),
      outer_copy_(journal.open_copy.copy),
      lock_held_(lock.holds_for(journal.vault_root)) {
  mark_live_unfinished_writes(file_, true);
  journal_.open_copy.copy = &copy_;
}

JournaledWrite::~JournaledWrite() {
  journal_.open_copy.copy = outer_copy_;
  const bool written = copy_.written() || staged_announced_;
  const bool attempted = copy_.attempted();
  if (committed_) {
    if (written) (void)platform::remove_entry(file_);
  } else if (written && !attempted) {
    // Nothing of the write can be in the journal: its staged texts and its copy go with it. A
    // staged text that stays keeps the copy naming it, so that the next run (finding the write
    // never journaled) removes both.
    const std::int64_t pid = platform::current().process_id();
    bool staged_gone = true;
    for (const fs::path& target : staged_) {
      if (platform::remove_entry(staged_note_path(target, pid))) staged_gone = false;
    }
    if (staged_gone) (void)platform::remove_entry(file_);
  }
  mark_live_unfinished_writes(file_, false);
}

namespace {
std::string lock_not_held_reason(const fs::path& vault) {
  return fmt::format("the writer lock held is not the lock of {}", vault::path_display_text(vault));
}
vault::WriteError lock_not_held_error(const fs::path& vault) {
  return vault::WriteError::nothing_written(lock_not_held_reason(vault));
}
}  // namespace

std::string lock_not_held(const fs::path& vault) {
  return lock_not_held_reason(vault) + std::string(kNothingWrittenSuffix);
}

std::expected<void, vault::WriteError> JournaledWrite::append(std::span<JsonValue> records) {
  if (!lock_held_) return std::unexpected(lock_not_held_error(vault_));
  if (records.empty()) return {};
  if (auto ok = journal::append_journal_records(journal_, records, &copy_); !ok) {
    // An earlier record of this write may be journaled even when this one cannot be.
    if (attempted()) return std::unexpected(failure(journal_error(ok.error())));
    return std::unexpected(notes::journal_write_error(ok.error()));
  }
  return {};
}

std::expected<void, vault::WriteError> JournaledWrite::append(JsonValue record) {
  return append(std::span<JsonValue>(&record, 1));
}

std::expected<void, journal::JournalError> JournaledWrite::append_as_given(JsonValue record) {
  if (!lock_held_) return std::unexpected(journal::JournalError::io(lock_not_held(vault_)));
  // The copy says its records came as given, so that the next run leaves another desktop's
  // changes to sync and finishes every other record as this desktop's own.
  if (!as_given_marked_) {
    const std::string marker = canonical_json(JsonValue::array({std::string(kAsGivenMarker)}));
    if (auto failed = copy_only(marker + "\r\n")) {
      return std::unexpected(journal::JournalError::io(failed->text()));
    }
    as_given_marked_ = true;
  }
  return journal::append_journal_record_as_given(journal_, std::move(record), &copy_);
}

std::optional<vault::WriteError> JournaledWrite::announce_staged(
    const std::vector<fs::path>& targets) {
  if (!lock_held_) return lock_not_held_error(vault_);
  if (targets.empty()) return std::nullopt;
  std::string lines;
  for (const fs::path& target : targets) {
    lines += canonical_json(JsonValue(vault::vault_rel_path(vault_, target)));
    lines += "\r\n";
  }
  staged_announced_ = true;
  staged_.insert(staged_.end(), targets.begin(), targets.end());
  return copy_only(lines);
}

std::optional<vault::WriteError> JournaledWrite::copy_only(std::string_view lines) {
  if (!lock_held_) return lock_not_held_error(vault_);
  // An earlier line of this write may be journaled: the failure says which.
  if (auto failed = journal::append_to_line_copy(copy_, lines)) {
    return failure(journal_error(*failed));
  }
  // The copy's name is on the device before any journal line: a power cut after a record
  // reached the journal still leaves the copy that finishes it. (An append that makes the copy
  // flushes its folder itself; this one is not flushed until the journal's lines are.)
  if (!copy_folder_flushed_) {
    platform::sync_folder(vault_ / "state");
    copy_folder_flushed_ = true;
  }
  return std::nullopt;
}

void JournaledWrite::staged(std::span<const fs::path> staged_texts) {
  std::vector<fs::path> folders;
  for (const fs::path& text : staged_texts) {
    fs::path folder = text.parent_path();
    if (std::ranges::find(folders, folder) == folders.end()) folders.push_back(std::move(folder));
  }
  for (const fs::path& folder : folders) platform::sync_folder(folder);
}

void JournaledWrite::renamed(const fs::path& from, const fs::path& to) {
  for (fs::path folder : {from.parent_path(), to.parent_path()}) {
    if (std::ranges::find(renamed_folders_, folder) == renamed_folders_.end()) {
      renamed_folders_.push_back(std::move(folder));
    }
  }
}

bool JournaledWrite::attempted() const { return copy_.attempted(); }

vault::WriteError JournaledWrite::failure(vault::WriteError error) const {
  // Said once: an error already saying which is passed on as it stands.
  if (error.fate != vault::WriteFate::Unsaid) return error;
  if (attempted()) {
    vault::WriteError out = vault::WriteError::failed(error.text());
    out.io = error.io;
    out.fate = vault::WriteFate::Journaled;
    return out;
  }
  if (error.io) error.fate = vault::WriteFate::NothingWritten;
  return error;
}

void JournaledWrite::commit() {
  const bool written = copy_.written() || staged_announced_;
  // Records that may be journaled describe a change not known to be made: the copy stays, and
  // the next run finishes the change from it.
  if (written && copy_.attempted() && !made_) return;
  committed_ = true;
  if (!written) return;
  // Every rename of the change is on the device before the copy goes: a power cut after the
  // removal then finds the change made, never lost with nothing left to finish it.
  for (const fs::path& folder : renamed_folders_) platform::sync_folder(folder);
  platform::flush_pending_folders();
  (void)platform::remove_entry(file_);
}

namespace {
constexpr std::string_view kLiteralTag = "literal";
}  // namespace

std::optional<vault::WriteError> copy_set_literals(JournaledWrite& write,
                                                   std::span<JsonValue> records,
                                                   std::span<const std::string> literals) {
  std::string lines;
  for (std::size_t i = 0; i < records.size() && i < literals.size(); ++i) {
    JsonValue& record = records[i];
    journal::stamp_journal_seq(record);
    JsonValue line = JsonValue::array();
    line.push_back(std::string(kLiteralTag));
    line.push_back(record["seq"]);
    line.push_back(json_str_field(record, "path").value_or(""));
    line.push_back(json_str_field(record, "field").value_or(""));
    line.push_back(literals[i]);
    lines += canonical_json(line);
    lines += "\r\n";
  }
  if (lines.empty()) return std::nullopt;
  return write.copy_only(lines);
}

std::optional<CopiedLiteral> copied_literal(const JsonValue& line) {
  if (!line.is_array() || line.size() != 5 || !line[0].is_string() ||
      line[0].get<std::string>() != kLiteralTag || !line[1].is_number_integer() ||
      !line[2].is_string() || !line[3].is_string() || !line[4].is_string()) {
    return std::nullopt;
  }
  return CopiedLiteral{line[1].get<std::int64_t>(), line[2].get<std::string>(),
                       line[3].get<std::string>(), line[4].get<std::string>()};
}

}  // namespace brisol::notes
