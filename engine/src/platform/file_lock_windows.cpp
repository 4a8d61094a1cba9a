// The Windows form: LockFileEx over the whole file (offset 0, the largest length), exclusive,
// failing at once where asked; the system's "lock violation" (error 33) is the busy answer. The
// handle is kept as a C runtime descriptor, so closing it (or the process ending) lets go.
#include <io.h>
#include <windows.h>

#include "platform/file_lock_system.hpp"
#include "platform/link_refusal.hpp"
#include "platform/windows_text.hpp"

namespace brisol::platform::file_lock_system {

std::expected<int, LockFailure> open_locked(const std::filesystem::path& path, bool wait) {
  // Opened for writing, created when missing, never truncated; a reparse point at the name is
  // opened as itself and refused, never followed.
  HANDLE h = CreateFileW(
      wide_path(path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return std::unexpected(LockFailure{LockFailureKind::Io, last_windows_error()});
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(h, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(h);
    return std::unexpected(LockFailure{LockFailureKind::Io, link_refused_error()});
  }
  // Only a file on a disk is a lock: a folder, a pipe or a device locks nothing shared.
  if (GetFileType(h) != FILE_TYPE_DISK || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(h);
    return std::unexpected(LockFailure{LockFailureKind::Io, not_regular_error()});
  }
  OVERLAPPED at{};
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (!LockFileEx(h, flags, 0, MAXDWORD, MAXDWORD, &at)) {
    const DWORD err = GetLastError();
    CloseHandle(h);
    const auto kind = err == ERROR_LOCK_VIOLATION ? LockFailureKind::Busy : LockFailureKind::Io;
    return std::unexpected(LockFailure{kind, windows_error(err)});
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
  if (fd < 0) {
    CloseHandle(h);
    return std::unexpected(
        LockFailure{LockFailureKind::Io, std::make_error_code(std::errc::too_many_files_open)});
  }
  return fd;
}

void close_lock(int fd) { _close(fd); }

}  // namespace brisol::platform::file_lock_system
