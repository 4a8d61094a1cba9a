#include "platform/durable_append.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace brisol::platform {
namespace {

std::string os_error_text(int err) { return std::system_category().message(err); }

int open_retrying(const std::filesystem::path& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void sync_folder(const std::filesystem::path& folder) {
  int fd = open_retrying(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// True when the file's last byte is not a line break; false when empty or unreadable (the write
// that follows reports what is wrong).
bool ends_mid_line(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) return false;
  char last = '\n';
  ssize_t n;
  do {
    n = ::pread(fd, &last, 1, st.st_size - 1);
  } while (n < 0 && errno == EINTR);
  return n == 1 && last != '\n' && last != '\r';
}

std::expected<void, std::string> append_impl(const std::filesystem::path& path,
                                             std::string_view bytes, bool own_line) {
  // Opened without O_CREAT first, to learn whether this append creates the file.
  // A line append also reads the file's last byte.
  bool created = false;
  const int mode = own_line ? O_RDWR : O_WRONLY;
  int fd = open_retrying(path, mode | O_APPEND | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    created = true;
    fd = open_retrying(path, mode | O_APPEND | O_CREAT | O_CLOEXEC);
  }
  if (fd < 0) return std::unexpected(os_error_text(errno));
  std::string with_break;
  if (own_line) {
    int locked;
    do {
      locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected(os_error_text(err));
    }
    if (ends_mid_line(fd)) {
      with_break = "\r\n";
      with_break += bytes;
      bytes = with_break;
    }
  }

  // A regular file takes the whole buffer in one write; the loop only covers an interrupted or
  // short write (a full disk), where the rest still goes to the end of the file.
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(os_error_text(err));
    }
    if (n == 0) {
      ::close(fd);
      return std::unexpected(os_error_text(EIO));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(os_error_text(err));
  }
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(os_error_text(errno));
  // A new file's name lives in its folder: flush the folder too, so the first line of a new
  // day file survives a power cut. Best effort: the line itself is already on the device.
  if (created) sync_folder(path.parent_path().empty() ? "." : path.parent_path());
  return {};
}

}  // namespace

std::expected<void, std::string> durable_append(const std::filesystem::path& path,
                                                std::string_view bytes) {
  return append_impl(path, bytes, false);
}

std::expected<void, std::string> durable_append_line(const std::filesystem::path& path,
                                                     std::string_view line) {
  return append_impl(path, line, true);
}

}  // namespace brisol::platform
