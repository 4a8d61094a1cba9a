// The note writer's vault-wide lock: an exclusive lock on state/writer.lock, held for one note's
// read-modify-write (or one batch of them), so that two processes (a `write` and a `rank`) never
// change a note from a text read before the other's change. It is separate from state/sync.lock,
// which `sync` and `grades` hold for a whole exchange: an ordinary write never waits on those.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "vault/write_error.hpp"

namespace brisol::vault {

inline constexpr std::string_view kWriterLockFile = "writer.lock";

// Held while alive. Taking the lock again in the same process (a writer calling another writer)
// only counts up; the lock is let go when the outermost holder ends.
class NoteWriterLock {
 public:
  NoteWriterLock(NoteWriterLock&& other) noexcept;
  NoteWriterLock& operator=(NoteWriterLock&&) = delete;
  NoteWriterLock(const NoteWriterLock&) = delete;
  NoteWriterLock& operator=(const NoteWriterLock&) = delete;
  ~NoteWriterLock();

  // Whether this is the lock of `vault` (the same lock file, however the vault's path is spelled)
  // and still held (not moved from).
  [[nodiscard]] bool holds_for(const std::filesystem::path& vault) const;

 private:
  friend std::expected<NoteWriterLock, WriteError> lock_note_writer(
      const std::filesystem::path& vault);
  explicit NoteWriterLock(std::string key) : key_(std::move(key)) {}
  std::string key_;  // the lock file's path; empty once moved from
};

// Takes the vault's writer lock, waiting while another process holds it (each holder keeps it
// for one note's edit, or one batch's). Creates state/ and the lock file when missing; the file is
// never written or removed. Fails with "io: {}: {}" (the lock file, the system's reason).
[[nodiscard]] std::expected<NoteWriterLock, WriteError> lock_note_writer(
    const std::filesystem::path& vault);

}  // namespace brisol::vault
