// The journal's starting point for a vault whose notes were written before its journal: one
// `create` record by "system:migration" for every note the journal has never seen, holding the
// note's whole frontmatter, so that the rank run can tell later hand edits from what the note
// always held. Notes the journal already has are left alone: a second migration appends nothing.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brisol::notes {

inline constexpr std::string_view kMigrationActor = "system:migration";

// What one migration did, in the order it did it.
struct MigrationReport {
  std::vector<std::string>
      skipped;               // vault-relative paths of notes whose frontmatter does not read
  std::size_t recorded = 0;  // create records appended
  std::size_t present = 0;   // notes the journal already had
  // Why it stopped ("vault not found: {}", "{day file} unreadable", "io: {}"): the records
  // appended before it stand, and a second run picks up where this one stopped.
  std::optional<std::string> error;
};

// Records the vault's unjournaled notes (those of the eight note folders, in listing order) under
// the vault's writer lock. A note is journaled when a create record names its id (a valid note
// id) or its path.
MigrationReport migrate_vault(const std::filesystem::path& vault);

}  // namespace brisol::notes
