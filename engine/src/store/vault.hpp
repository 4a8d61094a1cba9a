// The vault on disk: its note folders and their listing order, vault-relative path texts, real
// paths and the containment test that keeps write targets inside the vault, the note listings
// and id index, write-target resolution, and the exclusive vault lock (state/sync.lock).
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_lock.hpp"

namespace brisol {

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
// Whether anything is at the path; a dangling link counts as something.
bool path_exists(const fs::path& path);
// The final component (or it without its last extension) as text; empty when there is none.
std::string file_name_text(const fs::path& path);
std::string file_stem_text(const fs::path& path);
// The path as text, invalid UTF-8 replaced by U+FFFD.
std::string path_display_text(const fs::path& path);

// ---- Targets ----

struct TargetError {
  enum class Kind { EscapesVault, UnknownId, NoSuchNote };
  Kind kind = Kind::NoSuchNote;
  std::string subject;  // the candidate path as displayed, or the target text

  // "target escapes the vault: {}", "unknown id: {}", "no such note: {}".
  std::string message() const;
  friend bool operator==(const TargetError&, const TargetError&) = default;
};

// The candidate unchanged when its real path lies inside the vault's real path (the vault itself
// included), else EscapesVault.
std::expected<fs::path, TargetError> resolve_inside_vault(const fs::path& root,
                                                          const fs::path& candidate);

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

}  // namespace brisol
