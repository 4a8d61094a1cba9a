#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/link_refusal.hpp"

namespace brisol::platform {

class FileLockAccess {
 public:
  static FileLock make(int fd) { return FileLock(fd); }
};

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// Closing the descriptor releases the lock.
FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

std::expected<FileLock, LockFailure> lock_file(const std::filesystem::path& path, bool wait) {
  // Never through a link: a dangling one would have the open create its target, wherever it is.
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(LockFailure{LockFailureKind::Io, open_error_code(errno)});
  int rc = 0;
  do {
    rc = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    const auto kind = err == EWOULDBLOCK ? LockFailureKind::Busy : LockFailureKind::Io;
    return std::unexpected(LockFailure{kind, {err, std::generic_category()}});
  }
  return FileLockAccess::make(fd);
}

}  // namespace

std::expected<FileLock, LockFailure> try_lock_file(const std::filesystem::path& path) {
  return lock_file(path, false);
}

std::expected<FileLock, LockFailure> lock_file_waiting(const std::filesystem::path& path) {
  return lock_file(path, true);
}

}  // namespace brisol::platform
