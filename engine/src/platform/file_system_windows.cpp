// The Windows form: FindFirstFileExW, GetFileAttributesW, CreateDirectoryW, DeleteFileW and
// RemoveDirectoryW on the path's system text (its long form when it is long), so that a vault
// deep in a synced folder works as a short one does. The C++ library's own calls are not used:
// its folder listing stops at 260 characters whatever form the path takes.
#include <windows.h>

#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "platform/windows_text.hpp"

namespace brisol::platform {

namespace fs = std::filesystem;

namespace {

// The order matters: a link to a folder carries the directory bit as well, and has to come out as
// Link. A file with none of the three bits, or with others such as read-only, is Regular.
EntryKind kind_of_attributes(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::Link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::Directory;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::Other;
  return EntryKind::Regular;
}

// The two codes differ in whether the last part or a folder on the way is missing. Callers treat
// both as absent.
bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

Look<std::vector<FolderEntry>> list_folder(const fs::path& folder) {
  using Listing = Look<std::vector<FolderEntry>>;
  const SystemPathText system(folder);
  std::wstring pattern(system.view());
  // The search wants a pattern, not a folder: "C:\a" becomes "C:\a\*", and "C:\" becomes "C:\*"
  // without a doubled separator. Both separators are tested because a short path keeps its forward
  // slashes.
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  HANDLE find =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    // Saved at once, since entry_kind below makes system calls that replace the last error.
    const DWORD error = GetLastError();
    // A file where the folder should be fails its pattern in more than one way ("not found",
    // "invalid name", "not a folder"): what is there tells.
    const KindLook kind = entry_kind(folder);
    if (kind.is_absent()) return Listing::absent();
    if (kind.is_there() && kind.kind() != EntryKind::Directory) {
      return Listing::cannot_tell(std::make_error_code(std::errc::not_a_directory));
    }
    // The folder is there, or could not be looked at: the search's own error is the one reported.
    return Listing::cannot_tell(windows_error(error));
  }
  std::vector<FolderEntry> entries;
  // The first entry was filled in by the opening search, so the body handles an entry before it
  // asks for the next.
  for (;;) {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") {
      entries.push_back(
          FolderEntry{narrow_utf16(name), kind_of_attributes(found.dwFileAttributes)});
    }
    if (!FindNextFileW(find, &found)) break;
  }
  // Read before FindClose, which could replace it. The loop ends on any failure of FindNextFileW,
  // and only ERROR_NO_MORE_FILES means that the listing is whole.
  const DWORD error = GetLastError();
  FindClose(find);
  if (error != ERROR_NO_MORE_FILES) return Listing::cannot_tell(windows_error(error));
  return Listing::there(std::move(entries));
}

Look<std::size_t> visit_folder(const fs::path& folder,
                               const std::function<void(std::string_view, EntryKind)>& take) {
  // Reads the whole folder first, so a listing that fails midway hands nothing to take. The views
  // given to take point into listed and end with this call.
  auto listed = list_folder(folder);
  if (listed.is_absent()) return Look<std::size_t>::absent();
  if (listed.cannot_tell()) return Look<std::size_t>::cannot_tell(listed.error());
  for (const FolderEntry& entry : listed.value()) take(entry.name, entry.kind);
  return Look<std::size_t>::there(listed.value().size());
}

KindLook entry_kind(const fs::path& path) {
  // These are the attributes of the entry itself: for a link they describe the link, not its
  // target.
  const DWORD attributes = GetFileAttributesW(wide_path(path));
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (is_missing(error)) return KindLook::absent();
    return KindLook::cannot_tell(windows_error(error));
  }
  // Anything without the reparse bit is answered from this one call. For the rest, the open below
  // leaves out FILE_FLAG_OPEN_REPARSE_POINT, so it follows the link, and passes
  // FILE_FLAG_BACKUP_SEMANTICS, without which a folder cannot be opened.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return KindLook::there(kind_of_attributes(attributes));
  }
  // A link: what it leads to, as the system opens it.
  HANDLE h = CreateFileW(wide_path(path), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // A link whose target is missing fails here and is absent, as it is with stat on Linux.
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (is_missing(error)) return KindLook::absent();
    return KindLook::cannot_tell(windows_error(error));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  // Taken before CloseHandle, which may change the last error.
  const std::error_code failed = ok ? std::error_code() : last_windows_error();
  CloseHandle(h);
  if (!ok) return KindLook::cannot_tell(failed);
  // The bit is masked out so that an opened target is not called a Link again; the answer is its
  // own kind.
  return KindLook::there(kind_of_attributes(info.dwFileAttributes & ~FILE_ATTRIBUTE_REPARSE_POINT));
}

// Works from the top down by recursion: a missing folder first has its parent made, then itself.
// Folders made before a failure stay.
std::error_code make_folders(const fs::path& folder) {
  const fs::path path = folder.lexically_normal();
  const KindLook kind = entry_kind(path);
  if (kind.cannot_tell()) return kind.error();
  if (kind.is_there() && kind.kind() == EntryKind::Directory) return {};
  if (kind.is_there()) return std::make_error_code(std::errc::file_exists);
  const fs::path parent = path.parent_path();
  // The recursion ends at the first folder that exists, at an empty parent (a single relative
  // name), or at a root: the parent of "C:\x" is "C:\", which has no relative part.
  if (!parent.empty() && parent != path && parent.has_relative_path()) {
    if (std::error_code ec = make_folders(parent)) {
      // For "a.md\below", where a.md is a file, the call for the parent returns file_exists. Seen
      // from below, that means a part of the way is not a folder, so the code is changed to say
      // so.
      return ec == std::errc::file_exists ? std::make_error_code(std::errc::not_a_directory) : ec;
    }
  }
  if (CreateDirectoryW(wide_path(path), nullptr)) return {};
  const DWORD error = GetLastError();
  // Made meanwhile by another process: a folder is what was asked for.
  if (error == ERROR_ALREADY_EXISTS) {
    const KindLook made = entry_kind(path);
    if (made.is_there() && made.kind() == EntryKind::Directory) return {};
  }
  return windows_error(error);
}

std::error_code remove_entry(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(wide_path(path));
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    // Nothing there is success, as with fs::remove on Linux.
    return is_missing(error) ? std::error_code() : windows_error(error);
  }
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Folders and files need different calls. A link to a folder has the directory bit, and
  // RemoveDirectoryW takes away the link and leaves its target. A folder with entries is refused.
  if (folder ? RemoveDirectoryW(wide_path(path)) : DeleteFileW(wide_path(path))) return {};
  const DWORD error = GetLastError();
  // Another process may have removed it between the look and this call; the result is the one
  // wanted.
  return is_missing(error) ? std::error_code() : windows_error(error);
}

std::error_code link_file(const fs::path& existing, const fs::path& name) {
  // The system call takes the new name first and the existing file second, the reverse of this
  // function's order.
  if (CreateHardLinkW(wide_path(name), wide_path(existing), nullptr)) return {};
  return last_windows_error();
}

std::expected<fs::path, std::error_code> absolute_path(const fs::path& path) {
  if (path.is_absolute()) return path;
  return without_long_prefix(long_path_text(path));
}

Look<fs::path> canonical_path(const fs::path& path) {
  const fs::path full = without_long_prefix(long_path_text(path));
  // Decides only whether the path is there; the answer is the text made above. As entry_kind
  // follows links, a link with a missing target is absent.
  const KindLook kind = entry_kind(full);
  if (kind.cannot_tell()) return Look<fs::path>::cannot_tell(kind.error());
  if (kind.is_absent()) return Look<fs::path>::absent();
  return Look<fs::path>::there(full);
}

std::expected<fs::path, std::error_code> link_target(const fs::path&) {
  return std::unexpected(std::make_error_code(std::errc::not_supported));
}

Look<std::string> stored_name(const fs::path& path) {
  // A name with a wildcard would be a pattern to the search; no Windows name holds one.
  if (path.filename().native().find_first_of(L"*?") != std::wstring::npos) {
    return Look<std::string>::there(std::string(path_name_utf8(path)));
  }
  // A search for one exact name returns the folder's own record of it, so asking for "ESSAY.md"
  // gives "essay.md".
  WIN32_FIND_DATAW found{};
  HANDLE find =
      FindFirstFileExW(wide_path(path), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (is_missing(error)) return Look<std::string>::absent();
    return Look<std::string>::cannot_tell(windows_error(error));
  }
  // One match is enough, and closing the search does not touch the name already copied into found.
  FindClose(find);
  return Look<std::string>::there(narrow_utf16(found.cFileName));
}

fs::path current_folder() {
  // With no buffer the call returns the size needed with the closing null, and with a large enough
  // one the length without it: for "C:\work", 8 and then 7.
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  std::wstring out(size, L'\0');
  const DWORD got = GetCurrentDirectoryW(size, out.data());
  // A result of size or more means that the working folder changed to a longer one between the two
  // calls. That and a plain failure both give an empty path.
  if (got == 0 || got >= size) return {};
  out.resize(got);
  return without_long_prefix(out);
}

}  // namespace brisol::platform
