// The Linux form: open with O_APPEND and O_NOFOLLOW, one write of the whole line, fsync before the
// close. Line appenders hold flock's exclusive lock on the file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/durable_append_system.hpp"
#include "platform/link_refusal.hpp"

namespace brisol::platform::durable_append_system {
namespace {

std::error_code errno_code(int err) { return {err, std::generic_category()}; }

int open_retrying(const std::filesystem::path& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::expected<int, AppendFailure> open_log(const std::filesystem::path& path, bool own_line,
                                           bool& created) {
  // Opened without O_CREAT first, to learn whether this append creates the file.
  created = false;
  const int mode = (own_line ? O_RDWR : O_WRONLY) | O_NOFOLLOW;
  int fd = open_retrying(path, mode | O_APPEND | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    created = true;
    fd = open_retrying(path, mode | O_APPEND | O_CREAT | O_CLOEXEC);
  }
  if (fd < 0) return std::unexpected(AppendFailure{open_error_code(errno), false});
  return fd;
}

std::expected<int, std::error_code> open_for_flush(const std::filesystem::path& path) {
  // Not blocking: a FIFO put under the name would otherwise hold the open until a writer came.
  const int fd = open_retrying(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_code(errno));
  return fd;
}

std::error_code lock_lines(int fd) {
  int done;
  do {
    done = ::flock(fd, LOCK_EX);
  } while (done != 0 && errno == EINTR);
  return done != 0 ? errno_code(errno) : std::error_code();
}

void unlock_lines(int fd) { ::flock(fd, LOCK_UN); }

std::optional<char> byte_at(int fd, std::uint64_t offset) {
  char byte = '\n';
  ssize_t n;
  do {
    n = ::pread(fd, &byte, 1, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n != 1) return std::nullopt;
  return byte;
}

std::error_code write_bytes(int fd, std::string_view bytes, bool& wrote_some) {
  // A regular file takes the whole buffer in one write; the loop only covers an interrupted or
  // short write (a full disk), where the rest still goes to the end of the file. A failed write
  // of a regular file writes nothing, so only what earlier writes took may be in it.
  std::size_t done = 0;
  wrote_some = false;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_code(errno);
    }
    if (n == 0) return errno_code(EIO);
    done += static_cast<std::size_t>(n);
    wrote_some = true;
  }
  return {};
}

std::error_code flush_file(int fd) {
  if (::fsync(fd) != 0) return errno_code(errno);
  return {};
}

std::error_code close_file(int fd) {
  if (::close(fd) != 0 && errno != EINTR) return errno_code(errno);
  return {};
}

void flush_folder(const std::filesystem::path& folder) {
  int fd = open_retrying(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace brisol::platform::durable_append_system
