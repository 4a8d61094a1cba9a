/*
 * Gives each note in a vault that the journal does not know yet a create record, built from its
 * present frontmatter; the note files are only read. The entry point checks the folder and takes
 * the writer lock, then the pass collects the ids and paths of earlier create records, walks the
 * note listing and appends what is absent. Outcomes gather in one report: counts, skipped paths
 * and an error text, which can stand beside counts already made.
 */
#include "notes/vault_migration.hpp"

#include <fmt/format.h>

#include <set>
#include <string_view>

#include "journal/journal.hpp"
#include "journal/journal_entry.hpp"
#include "journal/journal_reader.hpp"
#include "platform/file_kind.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "vault/folder_listing.hpp"
#include "vault/ids.hpp"
#include "vault/vault.hpp"
#include "vault/writer_lock.hpp"

namespace brisol::notes {
namespace {

namespace fs = std::filesystem;

// The ids and paths that the journal's create records name.
struct JournaledNotes {
  // Kept apart because either one is enough to know a note: the id still matches after a move, the
  // path serves a note with no valid id.
  std::set<std::string, std::less<>> ids;
  std::set<std::string, std::less<>> paths;
};

// A day file that cannot be read is an error, not an empty day: its creates would be recorded
// a second time.
std::expected<JournaledNotes, std::string> journaled_notes(const fs::path& folder) {
  JournaledNotes found;
  std::vector<std::string> warnings;  // a torn line holds no create to honour
  for (const fs::path& day : journal::list_journal_day_files(folder)) {
    const auto read =
        journal::scan_journal_day_file(day, warnings, [&](journal::JournalRecord&& record) {
          if (!record.op_is(journal::JournalOp::Create)) return;
          if (const auto id = record.text(journal::JournalRecord::Text::Id)) found.ids.emplace(*id);
          if (const auto path = record.text(journal::JournalRecord::Text::Path))
            found.paths.emplace(*path);
        });
    if (!read) return std::unexpected(fmt::format("{} unreadable", platform::path_name_utf8(day)));
  }
  return found;
}

// The create record of a note as it is now.
JsonValue migration_record(const std::string& rel, const std::optional<std::string>& id,
                           JsonValue frontmatter) {
  journal::JournalEntry entry = journal::journal_entry(
      vault::new_write_ctx(std::string(kMigrationActor), "cli"), journal::JournalOp::Create, rel);
  // May be empty; the frontmatter below still carries whatever id text the note has.
  entry.id = id;
  entry.new_value = std::move(frontmatter);
  return journal::build_journal_record(entry);
}

void migrate_notes(const fs::path& vault, MigrationReport& report) {
  const fs::path folder = vault / "state" / "journal";
  auto journaled = journaled_notes(folder);
  if (!journaled) {
    report.error = journaled.error();
    return;
  }
  journal::Journal journal = journal::journal_open(vault);
  // Each record is one whole line; a migration cut short is finished by running it again.
  journal::JournalGroup group(journal);
  const auto rows = vault::list_vault_notes_shared(vault);
  for (const vault::VaultNoteEntry& row : *rows) {
    const std::string rel = vault::vault_rel_path(vault, row.path);
    // A row without a parsed note has no frontmatter to record, so its path is reported and the
    // walk goes on.
    if (!row.note) {
      report.skipped.push_back(rel);
      continue;
    }
    JsonValue frontmatter = yaml_to_json_value(row.note->frontmatter);
    std::optional<std::string> id = json_str_field(frontmatter, "id");
    // A malformed id counts as none, which leaves the path as the only match.
    if (id && !vault::is_note_id(*id)) id.reset();
    if ((id && journaled->ids.contains(*id)) || journaled->paths.contains(rel)) {
      ++report.present;
      continue;
    }
    if (auto appended = journal::append_journal_record(
            journal, migration_record(rel, id, std::move(frontmatter)));
        !appended) {
      report.error = appended.error().message();
      return;
    }
    // Keeps the sets current within this run: if two new notes share one id, the first is recorded
    // and the second counts as present (recorded 1, present 1).
    if (id) journaled->ids.insert(*id);
    journaled->paths.insert(rel);
    ++report.recorded;
  }
  if (auto committed = group.commit(); !committed) report.error = committed.error().message();
}

}  // namespace

MigrationReport migrate_vault(const fs::path& vault) {
  MigrationReport report;
  const platform::KindLook kind = platform::entry_kind(vault);
  if (kind.cannot_tell()) {
    report.error = fmt::format("vault unreadable: {} ({})", platform::path_utf8(vault),
                               kind.error().message());
    return report;
  }
  if (kind.is_absent() || kind.kind() != platform::EntryKind::Directory) {
    report.error = fmt::format("vault not found: {}", platform::path_utf8(vault));
    return report;
  }
  // Held until the return, so the journal scan and the appends that rely on it happen under one
  // lock.
  auto lock = vault::lock_note_writer(vault);
  if (!lock) {
    report.error = lock.error().text();
    return report;
  }
  // Only a listing failure becomes report text here; other exceptions pass to the caller.
  try {
    migrate_notes(vault, report);
  } catch (const vault::FolderListingError& e) {
    report.error = e.what();
  }
  return report;
}

}  // namespace brisol::notes
