#include "notes/journaled_write.hpp"

#include <fmt/format.h>

#include <atomic>

#include "journal/journal_batch.hpp"
#include "notes/unfinished_writes.hpp"
#include "platform/durable_append.hpp"
#include "platform/file_system.hpp"
#include "platform/platform.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "vault/vault.hpp"

namespace brisol::notes {

namespace fs = std::filesystem;

vault::WriteError journal_write_error(const journal::JournalError& error) {
  return vault::WriteError::failed(fmt::format(
      "{}{}", error.message(), error.attempted ? kJournaledSuffix : kNothingWrittenSuffix));
}

bool says_journaled(const vault::WriteError& error) { return error.text().ends_with(kJournaledSuffix); }

JournaledWrite::JournaledWrite(const vault::NoteWriterLock& /*lock*/, journal::Journal& journal)
    : journal_(journal), vault_(journal.vault_root) {
  static std::atomic<std::uint64_t> next{0};
  const std::int64_t pid = platform::current().process_id();
  file_ = vault_ / "state" / fmt::format("{}{}-{}", kUnfinishedWritesPrefix, pid, next++);
  mark_live_unfinished_writes(file_, true);
  // state/ holds the writer lock's file, so it is there.
  copy_.emplace(journal_.folder, file_);
}

JournaledWrite::~JournaledWrite() {
  const bool written = copy_->written() || staged_announced_;
  const bool attempted = copy_->attempted();
  copy_.reset();
  if (committed_) {
    if (written) (void)platform::remove_entry(file_);
  } else if (written && !attempted) {
    // Nothing of the write can be in the journal: its staged texts and its copy go with it.
    const std::int64_t pid = platform::current().process_id();
    for (const fs::path& target : staged_) (void)platform::remove_entry(staged_note_path(target, pid));
    (void)platform::remove_entry(file_);
  }
  mark_live_unfinished_writes(file_, false);
}

std::expected<void, vault::WriteError> JournaledWrite::append(std::span<JsonValue> records) {
  if (records.empty()) return {};
  if (auto ok = journal::append_journal_records(journal_, records); !ok) {
    // An earlier record of this write may be journaled even when this one cannot be.
    if (attempted()) return std::unexpected(failure(vault::WriteError::failed(ok.error().message())));
    return std::unexpected(notes::journal_write_error(ok.error()));
  }
  return {};
}

std::expected<void, vault::WriteError> JournaledWrite::append(JsonValue record) {
  return append(std::span<JsonValue>(&record, 1));
}

std::optional<std::string> JournaledWrite::announce_staged(const std::vector<fs::path>& targets) {
  if (targets.empty()) return std::nullopt;
  std::string lines;
  for (const fs::path& target : targets) {
    lines += canonical_json(JsonValue(vault::vault_rel_path(vault_, target)));
    lines += "\r\n";
  }
  staged_announced_ = true;
  staged_.insert(staged_.end(), targets.begin(), targets.end());
  if (auto failed = journal::append_to_line_copy(journal_.folder, lines)) return failed->message();
  return std::nullopt;
}

bool JournaledWrite::attempted() const { return copy_->attempted(); }

vault::WriteError JournaledWrite::failure(vault::WriteError error) const {
  const std::string text = error.text();
  // Said once: an error already saying which is passed on as it stands.
  if (text.ends_with(kJournaledSuffix) || text.ends_with(kNothingWrittenSuffix)) return error;
  if (attempted()) return vault::WriteError::failed(fmt::format("{}{}", text, kJournaledSuffix));
  if (error.kind == vault::WriteErrorKind::Failed && text.starts_with("io: ")) {
    return vault::WriteError::failed(fmt::format("{}{}", text, kNothingWrittenSuffix));
  }
  return error;
}

void JournaledWrite::commit() {
  committed_ = true;
  if (copy_->written() || staged_announced_) (void)platform::remove_entry(file_);
}

namespace {
constexpr std::string_view kLiteralTag = "literal";
}  // namespace

std::optional<std::string> copy_set_literals(journal::Journal& journal, std::span<JsonValue> records,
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
  if (auto failed = journal::append_to_line_copy(journal.folder, lines)) return failed->message();
  return std::nullopt;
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
