/*
 * Judges a vault-relative path by its text alone: one check finds the fault, and the yes-or-no
 * answers for notes and archive notes follow from it.
 */
#include "vault/note_path.hpp"

#include <algorithm>

#include "vault/vault.hpp"

namespace brisol::vault {

bool is_note_folder(std::string_view folder) {
  return std::ranges::find(NOTE_FOLDERS, folder) != NOTE_FOLDERS.end();
}

std::optional<NotePathFault> note_path_fault(std::string_view rel) {
  const std::size_t slash = rel.find('/');
  if (slash == std::string_view::npos || !is_note_folder(rel.substr(0, slash))) {
    return NotePathFault::kNotANote;
  }
  const std::string_view name = rel.substr(rel.rfind('/') + 1);
  if (name.size() <= 3 || !name.ends_with(".md")) return NotePathFault::kNotANote;
  // Tested after the name, so "tasks/sub/n.md" gives kInSubFolder, while "tasks/sub/", with
  // nothing after its last slash, has already given kNotANote.
  if (rel.find('/', slash + 1) != std::string_view::npos) return NotePathFault::kInSubFolder;
  return std::nullopt;
}

bool is_note_path(std::string_view rel) { return !note_path_fault(rel).has_value(); }

bool is_archive_note_path(std::string_view rel) {
  return rel.starts_with("archive/") && is_note_path(rel);
}

}  // namespace brisol::vault
