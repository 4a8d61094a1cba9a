// The one rule for what names a note: a ".md" name directly in one of the note folders. The
// journal's fold of note places, the sync's names (which add the account's own character rules)
// and a new note's target all ask it, so that a path one of them takes for a note is a note to
// every other.
#pragma once

#include <optional>
#include <string_view>

namespace brisol::vault {

// Why a vault-relative text ("/" separated) names no note: not in a note folder or not ending in
// ".md" (or nothing before it), or in a folder below a note folder, where nothing lists it.
enum class NotePathFault { kNotANote, kInSubFolder };
std::optional<NotePathFault> note_path_fault(std::string_view rel);

// Whether `folder` (one name, no "/") is one of the note folders.
bool is_note_folder(std::string_view folder);

// "{note folder}/{name}.md": one "/", a non-empty name before ".md".
bool is_note_path(std::string_view rel);

// A note path of archive/, the only folder an archived note goes to.
bool is_archive_note_path(std::string_view rel);

}  // namespace brisol::vault
