// An exclusive advisory lock on a whole file, held for as long as the FileLock object lives (or
// until the process ends): taken without waiting (busy and I/O failures told apart), or waiting
// for the holder to let go.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace brisol::platform {

class FileLock {
 public:
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  friend class FileLockAccess;
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

enum class LockFailureKind {
  Busy,  // another open of the file holds the lock
  Io,    // the file could not be opened or locked for another reason
};

struct LockFailure {
  LockFailureKind kind;
  std::error_code error;
};

// Opens `path` for writing (creating it when missing, never truncating it, close-on-exec) and
// takes an exclusive lock over the whole file without waiting. A link at `path` is never followed:
// it fails as Io with link_refused_error (platform/link_refusal.hpp).
std::expected<FileLock, LockFailure> try_lock_file(const std::filesystem::path& path);

// The same, but waits while another process holds the lock (the failure is then always Io).
std::expected<FileLock, LockFailure> lock_file_waiting(const std::filesystem::path& path);

}  // namespace brisol::platform
