#include "platform/durable_append.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "platform/file_identity.hpp"
#include "platform/link_refusal.hpp"

namespace brisol::platform {
namespace {

std::string os_error_text(int err) { return std::system_category().message(err); }

// The text of a failed append: a link at the name is refused by name, as nothing was written.
std::string append_error_text(const std::filesystem::path& path, int err) {
  if (err == ELOOP) return path.string() + ": " + link_refused_error().message();
  return os_error_text(err);
}

int open_retrying(const std::filesystem::path& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void sync_folder_fd(const std::filesystem::path& folder) {
  int fd = open_retrying(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.parent_path().empty() ? "." : path.parent_path();
}

// The stamps a stamped line append of this process left on its file: while the file still
// carries them, its last byte is that line's break and need not be read.
struct LastOwnLine {
  std::mutex mutex;
  std::optional<FileStamps> stamps;
};

LastOwnLine& last_own_line() {
  static LastOwnLine& last = *new LastOwnLine;  // never destroyed: appends may run at exit
  return last;
}

bool is_last_own_line(const FileStamps& now) {
  LastOwnLine& last = last_own_line();
  std::lock_guard guard(last.mutex);
  return last.stamps == now;
}

void remember_own_line(const FileStamps& after) {
  LastOwnLine& last = last_own_line();
  std::lock_guard guard(last.mutex);
  last.stamps = after;
}

// True when the file's last byte is not a line break; false when empty or unreadable (the write
// that follows reports what is wrong).
bool ends_mid_line(int fd) {
  const std::optional<FileStamps> now = open_file_stamps(fd);
  if (!now || now->size == 0 || is_last_own_line(*now)) return false;
  char last = '\n';
  ssize_t n;
  do {
    n = ::pread(fd, &last, 1, static_cast<off_t>(now->size - 1));
  } while (n < 0 && errno == EINTR);
  return n == 1 && last != '\n' && last != '\r';
}

struct AppendFailure {
  int err = 0;
  bool opened = false;
};

// Opens a log for appending, creating it when missing (`created` tells), never through a link:
// a log that is a link (dangling or not) could lead the append to a file outside the vault. A
// line log is also opened for reading its last byte.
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
  if (fd < 0) return std::unexpected(AppendFailure{errno, false});
  return fd;
}

// Writes the bytes to the end of the open log; a line log under its exclusive lock, with a line
// break first when the file ends inside a line. With `after`, the file's stamps once written.
// The lock is kept on success (the close, or the caller, lets it go) and let go on failure.
std::expected<void, int> write_to_log(int fd, std::string_view bytes, bool own_line,
                                      std::optional<FileStamps>* after) {
  std::string with_break;
  bool locked = false;
  auto fail = [&](int err) {
    if (locked) ::flock(fd, LOCK_UN);
    return std::unexpected(err);
  };
  if (own_line) {
    int done;
    do {
      done = ::flock(fd, LOCK_EX);
    } while (done != 0 && errno == EINTR);
    if (done != 0) return fail(errno);
    locked = true;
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
      return fail(errno);
    }
    if (n == 0) return fail(EIO);
    done += static_cast<std::size_t>(n);
  }
  if (after != nullptr) *after = open_file_stamps(fd);
  return {};
}

// The append; with `after`, the file's stamps once the bytes are written. With `deferred`, the
// bytes and a new file's name are not flushed: the caller flushes them later and learns in
// `*deferred` whether the append created the file.
std::expected<void, AppendFailure> append_impl(const std::filesystem::path& path,
                                               std::string_view bytes, bool own_line,
                                               std::optional<FileStamps>* after,
                                               bool* deferred = nullptr) {
  bool created = false;
  auto opened = open_log(path, own_line, created);
  if (!opened) return std::unexpected(opened.error());
  const int fd = *opened;
  auto fail = [fd](int err) {
    ::close(fd);
    return std::unexpected(AppendFailure{err, true});
  };
  // The stamps are taken after the flush, as a flush may change them.
  if (auto written = write_to_log(fd, bytes, own_line, nullptr); !written) {
    return fail(written.error());
  }
  if (deferred == nullptr && ::fsync(fd) != 0) return fail(errno);
  if (after != nullptr) *after = open_file_stamps(fd);
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(AppendFailure{errno, true});
  if (deferred != nullptr) {
    *deferred = created;
    return {};
  }
  // A new file's name lives in its folder: flush the folder too, so the first line of a new
  // day file survives a power cut. Best effort: the line itself is already on the device.
  if (created) sync_folder_fd(folder_of(path));
  return {};
}

std::expected<void, std::string> as_text(const std::filesystem::path& path,
                                         std::expected<void, AppendFailure> done) {
  if (!done) return std::unexpected(append_error_text(path, done.error().err));
  return {};
}

}  // namespace

std::expected<void, std::string> durable_append(const std::filesystem::path& path,
                                                std::string_view bytes) {
  return as_text(path, append_impl(path, bytes, false, nullptr));
}

std::expected<void, std::string> durable_append_line(const std::filesystem::path& path,
                                                     std::string_view line) {
  return as_text(path, append_impl(path, line, true, nullptr));
}

std::expected<AppendedLine, AppendLineError> append_line_stamped(const std::filesystem::path& path,
                                                                 std::string_view line,
                                                                 LineFlush flush) {
  AppendedLine out;
  bool* deferred = flush == LineFlush::Deferred ? &out.created : nullptr;
  if (auto done = append_impl(path, line, true, &out.stamps, deferred); !done) {
    return std::unexpected(
        AppendLineError{append_error_text(path, done.error().err), done.error().opened});
  }
  if (out.stamps && line.ends_with('\n')) remember_own_line(*out.stamps);
  return out;
}

std::expected<void, std::string> sync_appended_file(const std::filesystem::path& path,
                                                    const std::optional<FileIdentity>& identity) {
  // Not blocking: a FIFO put under the name would otherwise hold the open until a writer came.
  const int fd = open_retrying(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  // Another file under the name (a replaced folder, a moved file) does not hold the lines.
  const std::optional<FileStamps> now = identity ? open_file_stamps(fd) : std::nullopt;
  if (identity && (!now || now->identity != *identity)) {
    ::close(fd);
    return std::unexpected(os_error_text(ENOENT));
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(os_error_text(err));
  }
  ::close(fd);
  return {};
}

void sync_folder(const std::filesystem::path& folder) {
  sync_folder_fd(folder.empty() ? "." : folder);
}

std::expected<HeldLineLog, AppendLineError> HeldLineLog::open(const std::filesystem::path& path) {
  bool created = false;
  auto opened = open_log(path, true, created);
  if (!opened) {
    return std::unexpected(
        AppendLineError{append_error_text(path, opened.error().err), opened.error().opened});
  }
  return HeldLineLog(path, *opened, created);
}

std::expected<AppendedLine, AppendLineError> HeldLineLog::append(std::string_view lines) {
  AppendedLine out;
  out.created = created_;
  if (auto written = write_to_log(fd_, lines, true, &out.stamps); !written) {
    return std::unexpected(AppendLineError{append_error_text(path_, written.error()), true});
  }
  ::flock(fd_, LOCK_UN);
  if (out.stamps && lines.ends_with('\n')) remember_own_line(*out.stamps);
  return out;
}

std::expected<void, std::string> HeldLineLog::sync() {
  if (::fsync(fd_) != 0) return std::unexpected(os_error_text(errno));
  // Another file under the name (a replaced folder, a moved file) does not hold the lines.
  const std::optional<FileStamps> held = open_file_stamps(fd_);
  const std::optional<FileIdentity> named = file_identity(path_);
  if (!held || !named || *named != held->identity) {
    return std::unexpected(os_error_text(ENOENT));
  }
  return {};
}

void HeldLineLog::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace brisol::platform
