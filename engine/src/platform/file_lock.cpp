/*
 * Wraps the locked descriptor from file_lock_system in a move-only owner that closes it once; -1
 * marks an object owning nothing, as a move leaves its source.
 */
#include "platform/file_lock.hpp"

#include <utility>

#include "platform/file_lock_system.hpp"

namespace brisol::platform {

// FileLock's constructor is private, so lock_file below builds its result through this friend.
class FileLockAccess {
 public:
  static FileLock make(int fd) { return FileLock(fd); }
};

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  // Without this check a self-move would close the descriptor yet keep its number, dropping the
  // lock.
  if (this != &other) {
    if (fd_ >= 0) file_lock_system::close_lock(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// Closing the descriptor releases the lock.
FileLock::~FileLock() {
  if (fd_ >= 0) file_lock_system::close_lock(fd_);
}

namespace {

std::expected<FileLock, LockFailure> lock_file(const std::filesystem::path& path, bool wait) {
  auto fd = file_lock_system::open_locked(path, wait);
  if (!fd) return std::unexpected(fd.error());
  return FileLockAccess::make(*fd);
}

}  // namespace

std::expected<FileLock, LockFailure> try_lock_file(const std::filesystem::path& path) {
  return lock_file(path, false);
}

std::expected<FileLock, LockFailure> lock_file_waiting(const std::filesystem::path& path) {
  return lock_file(path, true);
}

}  // namespace brisol::platform
