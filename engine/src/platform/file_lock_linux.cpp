// The Linux form: flock over the whole file, exclusive, with LOCK_NB where the lock is not waited
// for; EWOULDBLOCK is the busy answer.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_lock_system.hpp"
#include "platform/link_refusal.hpp"

namespace brisol::platform::file_lock_system {

std::expected<int, LockFailure> open_locked(const std::filesystem::path& path, bool wait) {
  // Never through a link: a dangling one would have the open create its target, wherever it is.
  // Not blocking: a FIFO at the name would hold the open until a reader came.
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // ENXIO: a FIFO without a reader (or a device that is not there), no file to lock either.
    const std::error_code ec = errno == ENXIO ? not_regular_error() : open_error_code(errno);
    return std::unexpected(LockFailure{LockFailureKind::Io, ec});
  }
  // Only a regular file is a lock: a device or a FIFO opened by mistake locks nothing shared.
  struct stat st {};
  const bool looked = ::fstat(fd, &st) == 0;
  if (!looked || !S_ISREG(st.st_mode)) {
    const std::error_code ec =
        looked ? not_regular_error() : std::error_code(errno, std::generic_category());
    ::close(fd);
    return std::unexpected(LockFailure{LockFailureKind::Io, ec});
  }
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
  return fd;
}

void close_lock(int fd) { ::close(fd); }

}  // namespace brisol::platform::file_lock_system
