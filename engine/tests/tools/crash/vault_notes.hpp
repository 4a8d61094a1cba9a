// The crash test's reading of a vault: its notes by folder, parsed, as the checks and the card
// effects count them.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vault/note.hpp"

namespace brisol::crash {

namespace fs = std::filesystem;

// The eight note folders, in listing order.
inline const std::vector<std::string> kNoteFolders = {
    "tasks", "approvals", "archive", "courses", "issues", "info", "commitments", "grades"};

struct VaultNote {
  std::string rel;            // vault-relative path
  std::string bytes;          // as on disk
  std::optional<Note> note;   // nothing when it does not read as a whole note
  std::string id;             // the frontmatter id text, or empty
  std::string text(std::string_view field) const;  // a frontmatter field's text, or empty
};

std::string read_bytes(const fs::path& path);

// Every .md file directly in the eight note folders, by vault-relative path.
std::map<std::string, VaultNote> vault_notes(const fs::path& vault);

}  // namespace brisol::crash
