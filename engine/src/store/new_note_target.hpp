// Where a new note may go: the checks a create makes of its path, with one look at each name of
// a plain path (a batch of thousands of new notes pays for one, not three).
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "store/vault.hpp"

namespace brisol::inline store {

// A path inside the vault that names a note, and whether anything (a dangling link included)
// is there already.
struct NewNoteTarget {
  std::filesystem::path path;
  bool taken = false;
};

// resolve_inside_vault, then require_note_path (its error names `shown`), then path_exists.
std::expected<NewNoteTarget, TargetError> check_new_note_target(
    const std::filesystem::path& root, const std::filesystem::path& candidate,
    std::string_view shown);

}  // namespace brisol::inline store
