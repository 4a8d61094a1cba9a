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

std::expected<void, AppendFailure> append_impl(const std::filesystem::path& path,
                                               std::string_view bytes, bool own_line,
                                               std::optional<FileStamps>* after,
                                               bool* deferred = nullptr) {
  const DWORD access =
      FILE_APPEND_DATA | SYNCHRONIZE | FILE_READ_ATTRIBUTES | (own_line ? FILE_READ_DATA : 0);
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  bool created = false;
  // A reparse point at the name is opened as itself and refused, never followed: an append never
  // reaches a file outside the vault through a link.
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
  auto fail = [fd](std::error_code ec) {
    _close(fd);
    return std::unexpected(AppendFailure{ec, true});
  };
  std::string with_break;
  if (own_line) {
    OVERLAPPED at{};
    at.Offset = kLineLockLow;
    at.OffsetHigh = kLineLockHigh;
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) return fail(last_windows_error());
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
  if (deferred == nullptr && !FlushFileBuffers(h)) return fail(last_windows_error());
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

}  // namespace brisol::platform
