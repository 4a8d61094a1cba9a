// The vault on disk: its note folders and their listing order, vault-relative path texts, real
// paths and the containment test that keeps write targets inside the vault, the note listings
// and id index, write-target resolution, and the exclusive vault lock (state/sync.lock).
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_lock.hpp"
#include "platform/file_system.hpp"
#include "vault/note.hpp"

namespace brisol::vault {

namespace fs = std::filesystem;

// The eight note folders, in their fixed listing order.
inline constexpr std::array<std::string_view, 8> NOTE_FOLDERS = {
    "tasks", "approvals", "archive", "courses", "issues", "info", "commitments", "grades"};

// ---- Paths ----

// The path with the vault root removed (when it begins with the root, component by component),
// else the whole path; as text (invalid UTF-8 replaced) with every "\" made "/".
std::string vault_rel_path(const fs::path& root, const fs::path& path);
// vault_rel_path tolerant of a root given in another form: strips the root as passed, else the
// root's real path, else keeps the whole path.
std::string relative_note_path(const fs::path& root, const fs::path& path);
// The absolute path with links resolved as far as the path exists; the components past the
// deepest existing ancestor are applied lexically ("." dropped, ".." removes one component).
// A dangling link is followed to where it points.
fs::path resolve_real_path(const fs::path& path);
// Whether anything is at the path (a dangling link counts as something): there, absent, or
// cannot tell when the look fails.
platform::Presence path_presence(const fs::path& path);
// The final component (or it without its last extension) as text; empty when there is none.
std::string file_name_text(const fs::path& path);
std::string file_stem_text(const fs::path& path);
// The path as text, invalid UTF-8 replaced by U+FFFD.
std::string path_display_text(const fs::path& path);
// The name of an entry of `folder` listed as `folder / name`, whole: on Windows a name a Linux
// desktop made may hold "\\", which the path reads as a separator. The path's last name when it
// does not lie in the folder.
std::string listed_name_text(const fs::path& folder, const fs::path& path);

// ---- Listings ----

// One row of the vault-wide listing: a file ending in ".md" directly in a note folder, with its
// note, or nullptr when it could not be read, parsed, or does not begin with "---". The note is
// shared, not copied: within a read scope it is the run's cached parse.
struct VaultNoteEntry {
  fs::path path;
  std::shared_ptr<const Note> note;
};

// Every entry of the eight note folders, sorted by vault-relative path (stable). A missing folder
// holds nothing; one that cannot be listed throws FolderListingError (vault/folder_listing.hpp).
// Within a read scope (vault/note_cache.hpp) the list is shared with the run's cache until a write
// changes a note.
std::shared_ptr<const std::vector<VaultNoteEntry>> list_vault_notes_shared(const fs::path& root);

// Note id text to the full paths of the readable notes that carry it, in listing order. Which of
// several is the note of that id is the id repair's answer, which needs the journal
// (journal/id_keepers.hpp): this index says only who carries an id.
using IdHolders = std::map<std::string, std::vector<fs::path>>;
std::shared_ptr<const IdHolders> id_holders_shared(const fs::path& root);

// The entries directly in `folder` whose extension is exactly "md", sorted by path; empty for a
// missing folder (one that cannot be listed throws FolderListingError).
std::vector<fs::path> list_note_paths(const fs::path& folder);
std::shared_ptr<const std::vector<fs::path>> list_note_paths_shared(const fs::path& folder);
// The names (UTF-8) of those entries in the same order, without making their paths: entry i's
// path is folder / its name.
std::shared_ptr<const std::vector<std::string>> list_note_names_shared(const fs::path& folder);
// The other names (UTF-8) in `folder`, those without the ".md" extension (subfolders, temporary
// files), from the listing list_note_paths takes, in the order the system lists them.
std::vector<std::string> list_other_names(const fs::path& folder);
// The same for regular files only (a folder named "x.md" is left out); never cached, so a
// folder the caller has just written to is listed as it is now.
std::vector<fs::path> list_md_paths(const fs::path& folder);

// A folder's listing (vault/folder_listing.hpp: none when the folder is missing, an error when
// it cannot be listed), walked by the listing steps below.
class FolderWalk {
 public:
  explicit FolderWalk(const fs::path& folder);
  const fs::path& folder() const { return folder_; }
  // The next entry, or nothing once every entry was taken.
  const platform::FolderEntry* next();

 private:
  fs::path folder_;
  std::vector<platform::FolderEntry> entries_;
  std::size_t next_ = 0;
};

// Listing steps: each advances the listing to the next entry that passes its test and returns
// it; nothing once the listing is exhausted.
// The file name of a regular file whose name is valid UTF-8 ending in ".md".
std::optional<std::string> next_md_file_name(FolderWalk& listing);
// A regular file whose extension is exactly "md".
std::optional<fs::path> next_md_file_path(FolderWalk& listing);
// Whether the entry is a regular file, its link followed when it is one.
bool is_regular_entry(const FolderWalk& listing, const platform::FolderEntry& entry);

// The run's listings of the folders at both ends of a rename the caller is about to make (its
// forget_note_entry calls drop them; taken before those). Once the rename is done, renamed()
// puts them back with the name moved, so that the next reader need not list the folders again,
// such as archive/ with its tens of thousands of names after the card phase moved a few cards
// there. A listing whose names do not all stand in their paths as they are is listed again.
class RenameListings {
 public:
  RenameListings(const fs::path& from, const fs::path& to);
  void renamed();

 private:
  fs::path from_, to_;
  std::shared_ptr<const void> from_listing_, to_listing_;
};

// ---- Targets ----

struct TargetError {
  enum class Kind {
    EscapesVault,
    UnknownId,
    NoSuchNote,
    NotANote,
    UnholdableName,
    Backslash,
    InSubFolder,
    // The target could not be looked at (a disk error, a folder that may not be read): whether
    // it is a note is not known. The subject carries the system's error.
    Unreadable
  };
  Kind kind = Kind::NoSuchNote;
  std::string subject;  // the candidate path as displayed, or the target text

  // "target escapes the vault: {}", "unknown id: {}", "no such note: {}", "not a note: {}"
  // with the folders a note may be in, "a name Windows cannot hold: {}", and for a new note's
  // path `a name holding "\": {} (folders are written with "/")` and "not directly in a note
  // folder: {} (rank lists no note in a sub-folder)", and "target unreadable: {}".
  std::string message() const;
  friend bool operator==(const TargetError&, const TargetError&) = default;
};

// The candidate unchanged when its real path lies inside the vault's real path (the vault itself
// included), else EscapesVault.
std::expected<fs::path, TargetError> resolve_inside_vault(const fs::path& root,
                                                          const fs::path& candidate);

// A name (one component of a path) that a Windows desktop cannot hold as a file: a device name
// (CON, PRN, AUX, NUL, COM1-9, LPT1-9 before the first ".", any case), a name ending in "." or
// " ", or one holding a character of <>:"|?* or a control character. A vault is shared between
// desktops, so no system makes a note under such a name. ("\" is a separator there, not a
// name's character.)
bool is_unholdable_name(std::string_view name);

// The note a target that is a note id names: its full path, nothing when no note carries the id
// (UnknownId), or why that cannot be told. The id repair's keeper (journal/id_keepers.hpp), which
// this floor cannot choose when several notes carry the id.
using IdLookup =
    std::function<std::expected<std::optional<fs::path>, TargetError>(std::string_view id)>;

// A note id (looked up by `find_id`) or a path relative to the vault (an absolute path replaces
// the root) resolved to a regular file inside the vault.
std::expected<fs::path, TargetError> resolve_write_target(const fs::path& root,
                                                          std::string_view target,
                                                          const IdLookup& find_id);

// Write targets are notes: nothing when the real path of `candidate` lies under one of the note
// folders (a subfolder included) and its name ends in ".md"; else NotANote carrying `shown`. Keeps
// the writers away from state/, config/ and anything else in the vault.
std::expected<void, TargetError> require_note_path(const fs::path& root, const fs::path& candidate,
                                                   std::string_view shown);

// Nothing when every name of `candidate` below `root` is one a Windows desktop can hold; else
// UnholdableName carrying `shown`. Checked where a note is made or moved to.
std::expected<void, TargetError> require_holdable_names(const fs::path& root,
                                                        const fs::path& candidate,
                                                        std::string_view shown);

// resolve_write_target followed by require_note_path(root, path, target), with each name of the
// path looked at once. A path target names the note as the vault holds it: on Windows, where a
// name is found whatever its letter case, "tasks/ESSAY.md" gives tasks/essay.md, so that what is
// journaled is the note's own path.
std::expected<fs::path, TargetError> resolve_note_target(const fs::path& root,
                                                         std::string_view target,
                                                         const IdLookup& find_id);

// ---- Lock ----

// The outcome of lock_vault. When locked it owns the open lock file; the lock lasts until this
// object is destroyed or the process ends.
class VaultLock {
 public:
  enum class State { Locked, Busy, IoError };

  static VaultLock locked(platform::FileLock file);
  static VaultLock busy();
  static VaultLock io_error(std::string message);

  State state() const { return state_; }
  bool is_locked() const { return state_ == State::Locked; }
  bool is_busy() const { return state_ == State::Busy; }
  // The I/O error text (empty unless IoError).
  const std::string& error() const { return error_; }

 private:
  State state_ = State::Busy;
  std::optional<platform::FileLock> file_;
  std::string error_;
};

// Takes the exclusive, non-blocking lock on {root}/state/sync.lock, creating the folder and the
// file when missing (the file is never truncated, written or deleted).
VaultLock lock_vault(const fs::path& root);

}  // namespace brisol::vault
