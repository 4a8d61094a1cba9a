// Reads many notes at once: the notes the read cache does not hold yet are read and parsed on
// the machine's cores, then kept in the cache, so that a page over thousands of notes waits on
// the disk and the parser once per core rather than once per note.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "vault/note.hpp"
#include "vault/note_cache.hpp"

namespace brisol::console {

// load_note_shared of each path, in the same order.
std::vector<std::shared_ptr<const Note>> load_notes_shared(
    std::span<const std::filesystem::path> paths);

// The file of each path as the read cache holds it, in the same order: the files it does not
// hold yet are read on the machine's cores and kept there, their notes parsed only once a
// loader asks for them.
std::vector<std::shared_ptr<vault::CachedNoteFile>> read_note_files_shared(
    std::span<const std::filesystem::path> paths);

}  // namespace brisol::console
