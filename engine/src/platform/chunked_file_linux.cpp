// The Linux form: open, fstat, read and pread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/chunked_file.hpp"

namespace brisol::platform {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

std::expected<ChunkedFile, FileReadError> ChunkedFile::open(const std::filesystem::path& path) {
  int fd = -1;
  do {
    // Not blocking: opening a FIFO for reading would wait for a writer that never comes.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(FileReadError{last_error(), false});
  struct stat st {};
  std::error_code refused;
  if (::fstat(fd, &st) != 0) {
    refused = last_error();
  } else if (S_ISDIR(st.st_mode)) {
    refused = std::make_error_code(std::errc::is_a_directory);
  } else if (!S_ISREG(st.st_mode)) {
    refused = std::make_error_code(std::errc::invalid_argument);
  }
  if (refused) {
    ::close(fd);
    return std::unexpected(FileReadError{refused, true});
  }
  const FileStamps stamps{
      FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
      static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
  const bool sparse = static_cast<std::uint64_t>(st.st_blocks) * 512 < stamps.size;
  return ChunkedFile(fd, stamps, sparse);
}

ChunkedFile::ChunkedFile(ChunkedFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), stamps_(other.stamps_), sparse_(other.sparse_) {}

ChunkedFile::~ChunkedFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::expected<std::size_t, std::error_code> ChunkedFile::read(std::span<char> out) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), out.data(), out.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

namespace {

// The length of the hole at `offset` of the file `fd` opened at `size` bytes; moves its position.
// SEEK_DATA finds the next stored byte; past the last one it fails with ENXIO, and the rest of the
// file is hole. A file system without holes answers the offset itself.
std::uint64_t hole_length(int fd, std::uint64_t offset, std::uint64_t size) {
  const auto at = static_cast<off_t>(offset);
  if (const off_t data = ::lseek(fd, at, SEEK_DATA); data >= at) {
    return static_cast<std::uint64_t>(data - at);
  }
  // Up to the size as opened: what an append adds meanwhile is read, not taken for zeros.
  return errno == ENXIO && offset < size ? size - offset : 0;
}

}  // namespace

std::uint64_t ChunkedFile::hole_at(std::uint64_t offset) {
  if (!sparse_) return 0;
  const int fd = static_cast<int>(handle_);
  const off_t here = ::lseek(fd, 0, SEEK_CUR);
  if (here < 0) return 0;
  const std::uint64_t length = hole_length(fd, offset, stamps_.size);
  (void)::lseek(fd, here, SEEK_SET);
  return length;
}

std::uint64_t ChunkedFile::skip_hole() {
  if (!sparse_) return 0;
  const int fd = static_cast<int>(handle_);
  const off_t here = ::lseek(fd, 0, SEEK_CUR);
  if (here < 0) return 0;
  const std::uint64_t length = hole_length(fd, static_cast<std::uint64_t>(here), stamps_.size);
  (void)::lseek(fd, here + static_cast<off_t>(length), SEEK_SET);
  return length;
}

std::expected<std::size_t, std::error_code> ChunkedFile::read_at(std::uint64_t offset,
                                                                 std::span<char> out) {
  for (;;) {
    const ssize_t n =
        ::pread(static_cast<int>(handle_), out.data(), out.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

}  // namespace brisol::platform
