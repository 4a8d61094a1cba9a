// The Windows form: identity from the volume serial number and the file index, which stay the
// same whichever path or link leads to the file.
#include <windows.h>

#include "platform/file_identity.hpp"
#include "platform/file_kind.hpp"
#include "platform/windows_text.hpp"

namespace brisol::platform {

Look<FileFacts> file_facts(const std::filesystem::path& path) {
  // Read-attributes access and every sharing mode: looking never gets in a writer's way. Backup
  // semantics lets a folder be opened too.
  HANDLE h = CreateFileW(wide_path(path), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return Look<FileFacts>::absent();
    }
    return Look<FileFacts>::cannot_tell(windows_error(error));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  const std::error_code error = ok ? std::error_code() : last_windows_error();
  CloseHandle(h);
  if (!ok) return Look<FileFacts>::cannot_tell(error);
  return Look<FileFacts>::there(FileFacts{
      FileIdentity{info.dwVolumeSerialNumber,
                   (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow},
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
}

KindLook entry_kind_no_follow(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(wide_path(path));
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      return KindLook::cannot_tell(windows_error(error));
    }
    return KindLook::absent();
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return KindLook::there(EntryKind::Link);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return KindLook::there(EntryKind::Directory);
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return KindLook::there(EntryKind::Other);
  return KindLook::there(EntryKind::Regular);
}

}  // namespace brisol::platform
