// The Windows form: the file opened with FILE_APPEND_DATA (every write goes to the end, as with
// O_APPEND), one WriteFile of the whole line, FlushFileBuffers before the close. Line appenders
// hold an exclusive LockFileEx on one byte far past any real end: it keeps appenders apart without
// locking the bytes that readers read.
#include <io.h>
#include <windows.h>

#include "platform/durable_append_system.hpp"
#include "platform/link_refusal.hpp"
#include "platform/windows_text.hpp"

namespace brisol::platform::durable_append_system {
namespace {

constexpr DWORD kLineLockHigh = 0x7FFFFFFF;
constexpr DWORD kLineLockLow = 0xFFFFFFFE;

// The open file as a C runtime descriptor (its stamps are read through it); -1 when it failed.
int as_fd(HANDLE h) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
  if (fd < 0) CloseHandle(h);
  return fd;
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

OVERLAPPED line_lock_place() {
  OVERLAPPED at{};
  at.Offset = kLineLockLow;
  at.OffsetHigh = kLineLockHigh;
  return at;
}

}  // namespace

// A reparse point at the name is opened as itself and refused, never followed.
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

std::expected<int, std::error_code> open_for_flush(const std::filesystem::path& path) {
  HANDLE h = CreateFileW(wide_path(path), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_windows_error());
  const int fd = as_fd(h);
  if (fd < 0) return std::unexpected(std::make_error_code(std::errc::too_many_files_open));
  return fd;
}

std::error_code lock_lines(int fd) {
  OVERLAPPED at = line_lock_place();
  if (!LockFileEx(handle_of(fd), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    return last_windows_error();
  }
  return {};
}

void unlock_lines(int fd) {
  OVERLAPPED at = line_lock_place();
  UnlockFileEx(handle_of(fd), 0, 1, 0, &at);
}

std::optional<char> byte_at(int fd, std::uint64_t offset) {
  char byte = '\n';
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!ReadFile(handle_of(fd), &byte, 1, &got, &at) || got != 1) return std::nullopt;
  return byte;
}

std::error_code write_bytes(int fd, std::string_view bytes, bool& wrote_some) {
  // WriteFile does not say how much a failed write took: any of it may be in the file.
  const std::error_code ec = write_whole(handle_of(fd), bytes);
  wrote_some = ec || !bytes.empty();
  return ec;
}

std::error_code flush_file(int fd) {
  if (!FlushFileBuffers(handle_of(fd))) return last_windows_error();
  return {};
}

// Closing the handle lets go of the line lock.
std::error_code close_file(int fd) {
  _close(fd);
  return {};
}

// A folder's entries are flushed by the file system's own journal on Windows (NTFS logs every
// rename and create), and a folder cannot be opened for flushing without rights a user lacks.
void flush_folder(const std::filesystem::path&) {}

}  // namespace brisol::platform::durable_append_system
