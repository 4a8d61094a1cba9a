// The Windows form: the file opened with FILE_APPEND_DATA (every write goes to the end, as with
// O_APPEND), one WriteFile of the whole line, FlushFileBuffers before the close. Line appenders
// hold an exclusive LockFileEx on one byte far past any real end: it keeps appenders apart without
// locking the bytes that readers read.
#include <io.h>
#include <windows.h>

#include <mutex>
#include <optional>
#include <string>

#include "platform/durable_append.hpp"
#include "platform/file_identity.hpp"
#include "platform/link_refusal.hpp"
#include "platform/path_text.hpp"
#include "platform/windows_text.hpp"

namespace brisol::platform {
namespace {

constexpr DWORD kLineLockHigh = 0x7FFFFFFF;
constexpr DWORD kLineLockLow = 0xFFFFFFFE;

// A link at the name is refused by name, as on Linux: nothing was written.
std::string error_text(const std::filesystem::path& path, const std::error_code& ec) {
  if (ec == link_refused_error()) return path_utf8(path) + ": " + ec.message();
  return ec.message();
}

// The open file as a C runtime descriptor (its stamps are read through it); -1 when it failed.
int as_fd(HANDLE h) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
  if (fd < 0) CloseHandle(h);
  return fd;
}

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

bool ends_mid_line(HANDLE h, int fd) {
  const std::optional<FileStamps> now = open_file_stamps(fd);
  if (!now || now->size == 0 || is_last_own_line(*now)) return false;
  char last = '\n';
  OVERLAPPED at{};
  const std::uint64_t offset = now->size - 1;
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  return ReadFile(h, &last, 1, &got, &at) && got == 1 && last != '\n' && last != '\r';
}

struct AppendFailure {
  std::error_code error;
  bool opened = false;
};

// Opens a log for appending, creating it when missing (`created` tells), as a C runtime
// descriptor. A reparse point at the name is opened as itself and refused, never followed: an
// append never reaches a file outside the vault through a link.
std::expected<int, AppendFailure> open_log(const std::filesystem::path& path, bool own_line,
                                           bool& created) {
  const DWORD access =
      FILE_APPEND_DATA | SYNCHRONIZE | FILE_READ_ATTRIBUTES | (own_line ? FILE_READ_DATA : 0);
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  created = false;
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = CreateFileW(wide_path(path), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
    created = true;
    h = CreateFileW(wide_path(path), access, share, nullptr, OPEN_ALWAYS, flags, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) {
    // A folder at the name is "access denied" to the open; it is told as on Linux.
    const DWORD err = GetLastError();
    const DWORD attributes = GetFileAttributesW(wide_path(path));
    if (err == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return std::unexpected(AppendFailure{std::make_error_code(std::errc::is_a_directory), false});
    }
    return std::unexpected(AppendFailure{windows_error(err), false});
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(h, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(h);
    return std::unexpected(AppendFailure{link_refused_error(), false});
  }
  const int fd = as_fd(h);
  if (fd < 0) {
    return std::unexpected(
        AppendFailure{std::make_error_code(std::errc::too_many_files_open), true});
  }
  return fd;
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

OVERLAPPED line_lock_place() {
  OVERLAPPED at{};
  at.Offset = kLineLockLow;
  at.OffsetHigh = kLineLockHigh;
  return at;
}

void unlock_line_lock(HANDLE h) {
  OVERLAPPED at = line_lock_place();
  UnlockFileEx(h, 0, 1, 0, &at);
}

// Writes the bytes to the end of the open log; a line log under its line lock, with a line
// break first when the file ends inside a line. With `after`, the file's stamps once written.
// The lock is kept on success (the close, or the caller, lets it go) and let go on failure.
std::expected<void, std::error_code> write_to_log(int fd, std::string_view bytes, bool own_line,
                                                  std::optional<FileStamps>* after) {
  const HANDLE h = handle_of(fd);
  std::string with_break;
  bool locked = false;
  auto fail = [&](std::error_code ec) {
    if (locked) unlock_line_lock(h);
    return std::unexpected(ec);
  };
  if (own_line) {
    OVERLAPPED at = line_lock_place();
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) return fail(last_windows_error());
    locked = true;
    if (ends_mid_line(h, fd)) {
      with_break = "\r\n";
      with_break += bytes;
      bytes = with_break;
    }
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(h, bytes.data() + done, want, &wrote, nullptr))
      return fail(last_windows_error());
    if (wrote == 0) return fail(std::make_error_code(std::errc::io_error));
    done += wrote;
  }
  if (after != nullptr) *after = open_file_stamps(fd);
  return {};
}

std::expected<void, AppendFailure> append_impl(const std::filesystem::path& path,
                                               std::string_view bytes, bool own_line,
                                               std::optional<FileStamps>* after,
                                               bool* deferred = nullptr) {
  bool created = false;
  auto opened = open_log(path, own_line, created);
  if (!opened) return std::unexpected(opened.error());
  const int fd = *opened;
  auto fail = [fd](std::error_code ec) {
    _close(fd);
    return std::unexpected(AppendFailure{ec, true});
  };
  if (auto written = write_to_log(fd, bytes, own_line, nullptr); !written) {
    return fail(written.error());
  }
  if (deferred == nullptr && !FlushFileBuffers(handle_of(fd))) return fail(last_windows_error());
  if (after != nullptr) *after = open_file_stamps(fd);
  _close(fd);  // closing the handle lets go of the line lock
  if (deferred != nullptr) *deferred = created;
  return {};
}

std::expected<void, std::string> as_text(const std::filesystem::path& path,
                                         std::expected<void, AppendFailure> done) {
  if (!done) return std::unexpected(error_text(path, done.error().error));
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
        AppendLineError{error_text(path, done.error().error), done.error().opened});
  }
  if (out.stamps && line.ends_with('\n')) remember_own_line(*out.stamps);
  return out;
}

std::expected<void, std::string> sync_appended_file(const std::filesystem::path& path,
                                                    const std::optional<FileIdentity>& identity) {
  HANDLE h = CreateFileW(wide_path(path), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(error_text(path, last_windows_error()));
  const int fd = as_fd(h);
  if (fd < 0)
    return std::unexpected(error_text(path, std::make_error_code(std::errc::too_many_files_open)));
  const std::optional<FileStamps> now = identity ? open_file_stamps(fd) : std::nullopt;
  if (identity && (!now || now->identity != *identity)) {
    _close(fd);
    return std::unexpected(
        error_text(path, std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  if (!FlushFileBuffers(h)) {
    const auto ec = last_windows_error();
    _close(fd);
    return std::unexpected(error_text(path, ec));
  }
  _close(fd);
  return {};
}

// A folder's entries are flushed by the file system's own journal on Windows (NTFS logs every
// rename and create), and a folder cannot be opened for flushing without rights a user lacks.
void sync_folder(const std::filesystem::path&) {}

std::expected<HeldLineLog, AppendLineError> HeldLineLog::open(const std::filesystem::path& path) {
  bool created = false;
  auto opened = open_log(path, true, created);
  if (!opened) {
    return std::unexpected(
        AppendLineError{error_text(path, opened.error().error), opened.error().opened});
  }
  return HeldLineLog(path, *opened, created);
}

std::expected<AppendedLine, AppendLineError> HeldLineLog::append(std::string_view lines) {
  AppendedLine out;
  out.created = created_;
  if (auto written = write_to_log(fd_, lines, true, &out.stamps); !written) {
    return std::unexpected(AppendLineError{error_text(path_, written.error()), true});
  }
  unlock_line_lock(handle_of(fd_));
  if (out.stamps && lines.ends_with('\n')) remember_own_line(*out.stamps);
  return out;
}

std::expected<void, std::string> HeldLineLog::sync() {
  if (!FlushFileBuffers(handle_of(fd_)))
    return std::unexpected(error_text(path_, last_windows_error()));
  // Another file under the name (a replaced folder, a moved file) does not hold the lines.
  const std::optional<FileStamps> held = open_file_stamps(fd_);
  const std::optional<FileIdentity> named = file_identity(path_);
  if (!held || !named || *named != held->identity) {
    return std::unexpected(
        error_text(path_, std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  return {};
}

void HeldLineLog::close() {
  if (fd_ >= 0) _close(fd_);
  fd_ = -1;
}

}  // namespace brisol::platform
