// The per-run read cache of notes. While a NoteReadScope is alive, reads of a note by path and
// the folder listings are served from memory after the first time, so a run that walks the vault
// in several passes reads each file once. Every write the engine makes to a file first drops what
// the cache holds for it; outside a scope nothing is kept and every read goes to the disk.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_identity.hpp"
#include "vault/note.hpp"

namespace brisol::vault {

// Installs the cache for its lifetime. A scope opened inside another shares the outer one's
// cache; the cache ends with the outermost scope.
class NoteReadScope {
 public:
  NoteReadScope();
  ~NoteReadScope();
  NoteReadScope(const NoteReadScope&) = delete;
  NoteReadScope& operator=(const NoteReadScope&) = delete;
};

bool note_read_scope_active();

// ---- Writers: call these before changing the file system ----

// The file at `path` is about to be written in place, or created when nothing is there yet.
void forget_note_file(const std::filesystem::path& path);
// The same for a file the caller has just looked at: `identity` is what the path names now
// (nothing: no file is there yet), so the path need not be looked at again.
void forget_note_file(const std::filesystem::path& path,
                      const std::optional<platform::FileIdentity>& identity);
// forget_note_file of a file just read afresh (`identity` is what the path names) that still
// carries the stamps the run's listing took of it: when the cache holds nothing of it under any
// name, what the run derived from the listing still holds and is kept; else as forget_note_file.
void forget_listed_note_file(const std::filesystem::path& path,
                             const std::optional<platform::FileIdentity>& identity);
// A folder entry is about to appear or disappear at `path` (a create, both ends of a rename):
// the file and the listings of its folder are dropped.
void forget_note_entry(const std::filesystem::path& path);
// forget_note_entry of new entries at paths where nothing is yet (the caller has looked): no
// look at the paths, and one at each folder.
void forget_new_note_entries(std::span<const std::filesystem::path> paths);

// ---- Readers: served from memory while a scope is alive ----

// One file as read: its text (or the read error) and, once a loader asked, its parse.
struct CachedNoteFile {
  std::expected<std::string, NoteError> text;
  std::optional<platform::FileIdentity> identity;  // nothing when it could not be found
  // Filled once, by the first loader: the parsed note, or nullptr when the text does not parse.
  std::once_flag parse_once;
  std::shared_ptr<const Note> parsed;
};

// The file at `path` read now, and parsed when it begins with "---", apart from the cache: safe
// on any thread, and kept for the run by handing it to keep_cached_note_file.
std::shared_ptr<CachedNoteFile> read_note_file_parsed(const std::filesystem::path& path);
// The same, left unparsed: marked_note_of parses it when asked.
std::shared_ptr<CachedNoteFile> read_note_file_unparsed(const std::filesystem::path& path);
// The note of the file as load_note_shared gives it: nullptr when it could not be read, does
// not begin with "---" or does not parse.
std::shared_ptr<const Note> marked_note_of(CachedNoteFile& file);

// The cached file at `path`, or nullptr when there is none or no scope is alive.
std::shared_ptr<CachedNoteFile> find_cached_note_file(const std::filesystem::path& path);
// A cached file whose text is exactly `text`, or nullptr.
std::shared_ptr<CachedNoteFile> find_cached_note_text(std::string_view text);
// Keeps `file` for `path` (nothing outside a scope).
void keep_cached_note_file(const std::filesystem::path& path, std::shared_ptr<CachedNoteFile> file);

// Values derived from listings or notes, kept under a name (the vault's readers keep folder
// listings, the vault-wide note list and the id index here; the card phase its count of cards
// proposed today). A Listing value of a folder is
// dropped when an entry of that folder appears or disappears; a VaultListing value whenever any
// listing is dropped; a Contents value on every write.
enum class CachedValueLife { Listing, VaultListing, Contents };

std::shared_ptr<const void> find_cached_value(CachedValueLife life, std::string_view name,
                                              const std::filesystem::path& path);
// For a Listing value, `path` is the folder listed (its identity is taken here).
void keep_cached_value(CachedValueLife life, std::string_view name,
                       const std::filesystem::path& path, std::shared_ptr<const void> value);

}  // namespace brisol::vault
