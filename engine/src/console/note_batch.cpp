#include "console/note_batch.hpp"

#include "platform/parallel.hpp"
#include "vault/note_cache.hpp"

namespace brisol::console {

namespace {
// Fewer notes than this per thread are read on one: a thread costs about as much as a few notes.
constexpr std::size_t kNotesPerThread = 64;
}  // namespace

std::vector<std::shared_ptr<const Note>> load_notes_shared(
    std::span<const std::filesystem::path> paths) {
  std::vector<std::shared_ptr<vault::CachedNoteFile>> files(paths.size());
  std::vector<bool> read_now(paths.size(), false);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    files[i] = vault::find_cached_note_file(paths[i]);
    read_now[i] = files[i] == nullptr;
  }
  std::vector<std::shared_ptr<const Note>> notes(paths.size());
  platform::for_each_index(
      paths.size(),
      [&](std::size_t i) {
        if (!files[i]) files[i] = vault::read_note_file_parsed(paths[i]);
        notes[i] = vault::marked_note_of(*files[i]);
      },
      kNotesPerThread);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (read_now[i]) vault::keep_cached_note_file(paths[i], std::move(files[i]));
  }
  return notes;
}

std::vector<std::shared_ptr<vault::CachedNoteFile>> read_note_files_shared(
    std::span<const std::filesystem::path> paths) {
  std::vector<std::shared_ptr<vault::CachedNoteFile>> files(paths.size());
  if (!vault::note_read_scope_active()) {
    // Nothing is kept outside a read scope: the files are read, and parsed, here.
    platform::for_each_index(
        paths.size(), [&](std::size_t i) { files[i] = vault::read_note_file_parsed(paths[i]); },
        kNotesPerThread);
    return files;
  }
  // Within a scope a read goes through the cache, which keeps the file read.
  platform::for_each_index(
      paths.size(), [&](std::size_t i) { (void)vault::read_note(paths[i]); }, kNotesPerThread);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    files[i] = vault::find_cached_note_file(paths[i]);
    if (!files[i]) files[i] = vault::read_note_file_parsed(paths[i]);  // dropped meanwhile
  }
  return files;
}

}  // namespace brisol::console
