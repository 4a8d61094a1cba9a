#include "platform/durable_append.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

std::expected<void, std::string> durable_append(const std::filesystem::path& path,
                                                std::string_view bytes) {
  // Opened without O_CREAT first, to learn whether this append creates the file.
  bool created = false;
  int fd = open_retrying(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    created = true;
    fd = open_retrying(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC);
  }
  if (fd < 0) return std::unexpected(os_error_text(errno));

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

}  // namespace brisol::platform
