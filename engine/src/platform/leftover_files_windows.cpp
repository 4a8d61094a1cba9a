// The Windows form: OpenProcess and its exit code, and the attributes of the name itself (a
// reparse point is not followed).
#include <windows.h>

#include "platform/leftover_files.hpp"
#include "platform/windows_text.hpp"

namespace brisol::platform {

bool process_running(std::int64_t process_id) {
  // Process ids are 32-bit here; without the bound, 4294967300 would be cut to 4 and ask about
  // another process.
  if (process_id <= 0 || process_id > 0xFFFFFFFFLL) return false;
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(process_id));
  // A refusal such as access denied gives true, so the process counts as running.
  if (h == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;  // no such process
  DWORD code = 0;
  // A process object can outlast its process while handles to it stay open, so opening one is not
  // proof that it runs. If the exit code cannot be read, the process counts as running.
  const bool ended = GetExitCodeProcess(h, &code) && code != STILL_ACTIVE;
  CloseHandle(h);
  return !ended;
}

Look<FileStamps> own_regular_file_stamps(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(wide_path(path), GetFileExInfoStandard, &data)) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return Look<FileStamps>::absent();
    }
    return Look<FileStamps>::cannot_tell(windows_error(error));
  }
  constexpr DWORD kNotAFile =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  if ((data.dwFileAttributes & kNotAFile) != 0) return Look<FileStamps>::absent();
  FileStamps stamps;
  // The size comes in two halves: high 1 and low 5 make 4294967301.
  stamps.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  stamps.modified_ns =
      filetime_to_unix_ns(data.ftLastWriteTime.dwLowDateTime, data.ftLastWriteTime.dwHighDateTime);
  // This attribute data carries no change time, so the write time stands in; the identity keeps
  // its default.
  stamps.changed_ns = stamps.modified_ns;
  return Look<FileStamps>::there(stamps);
}

}  // namespace brisol::platform
