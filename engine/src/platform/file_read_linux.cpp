// The Linux form: open, fstat and read; folders listed with readdir.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/file_kind.hpp"
#include "platform/file_read.hpp"

namespace brisol::platform {

namespace {

FileReadError last_error(bool opened) {
  return FileReadError{std::error_code(errno, std::system_category()), opened};
}

std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::expected<FileRead, FileReadError> read_whole_file(const std::filesystem::path& path,
                                                       std::size_t spare) {
  int fd;
  do {
    // Not blocking: opening a FIFO for reading would wait for a writer that never comes.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error(false));
  const Descriptor file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_error(true));
  if (S_ISDIR(st.st_mode))
    return std::unexpected(FileReadError{std::make_error_code(std::errc::is_a_directory), true});
  // Only a regular file has an end: a FIFO or a device (a link to /dev/zero) could be read from
  // forever.
  if (!S_ISREG(st.st_mode))
    return std::unexpected(FileReadError{std::make_error_code(std::errc::invalid_argument), true});
  FileRead read;
  read.stamps = FileStamps{
      FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
      static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
  // One byte over the size, so that a file read to its end is known without a second read.
  std::size_t capacity = (st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096) + spare;
  std::string& bytes = read.bytes;
  // The buffer is read into as it is, not cleared first: the note table and the journal index
  // are megabytes, and clearing them costs as much as reading them.
  bool ended = false;
  int error = 0;
  while (!ended && error == 0) {
    const std::size_t filled = bytes.size();
    bytes.resize_and_overwrite(filled == 0 ? capacity : filled * 2,
                               [&](char* data, std::size_t size) {
                                 std::size_t at = filled;
                                 while (at < size) {
                                   const ssize_t n = ::read(fd, data + at, size - at);
                                   if (n < 0) {
                                     if (errno == EINTR) continue;
                                     error = errno;
                                     break;
                                   }
                                   if (n == 0) {
                                     ended = true;
                                     break;
                                   }
                                   at += static_cast<std::size_t>(n);
                                 }
                                 return at;
                               });
  }
  if (error != 0) {
    return std::unexpected(FileReadError{std::error_code(error, std::system_category()), true});
  }
  if (spare > 0) {
    const std::size_t size = bytes.size();
    bytes.append(spare, '\0');
    bytes.resize(size);
  }
  return read;
}

namespace {

FileStamps stamps_of_any(const struct stat& st) {
  return FileStamps{
      FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
      static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

// A stat that failed with `error`: nothing there, or cannot tell.
Look<FileStamps> stamps_not_looked_at(int error) {
  if (error == ENOENT || error == ENOTDIR) return Look<FileStamps>::absent();
  return Look<FileStamps>::cannot_tell(std::error_code(error, std::system_category()));
}

}  // namespace

std::optional<FileStamps> open_file_stamps(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return stamps_of_any(st);
}

Look<FileStamps> file_stamps(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Look<FileStamps>::absent();
    return Look<FileStamps>::cannot_tell(std::error_code(errno, std::generic_category()));
  }
  return Look<FileStamps>::there(stamps_of_any(st));
}

Look<FileStamps> regular_file_stamps(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return stamps_not_looked_at(errno);
  if (!S_ISREG(st.st_mode)) return Look<FileStamps>::absent();
  return Look<FileStamps>::there(stamps_of_any(st));
}

FolderHandle::FolderHandle(const std::filesystem::path& folder) {
  do {
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0 && errno != ENOENT && errno != ENOTDIR) {
    open_error_ = std::error_code(errno, std::system_category());
  }
}

FolderHandle::~FolderHandle() {
  if (fd_ >= 0) ::close(fd_);
}

Look<FileStamps> FolderHandle::regular_file_stamps(const std::string& name) const {
  if (fd_ < 0 && open_error_) return Look<FileStamps>::cannot_tell(open_error_);
  if (fd_ < 0 || name.empty() || name.find('/') != std::string::npos) {
    return Look<FileStamps>::absent();
  }
  struct stat st {};
  if (::fstatat(fd_, name.c_str(), &st, 0) != 0) return stamps_not_looked_at(errno);
  if (!S_ISREG(st.st_mode)) return Look<FileStamps>::absent();
  return Look<FileStamps>::there(stamps_of_any(st));
}

}  // namespace brisol::platform
