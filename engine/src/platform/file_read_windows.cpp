// The Windows form: CreateFileW, GetFileInformationByHandle and ReadFile; folders listed with
// FindFirstFileExW. A file is opened with every sharing mode, so reading never stops a writer or
// a rename over it.
#include <io.h>
#include <windows.h>

#include <mutex>

#include "platform/file_kind.hpp"
#include "platform/file_read.hpp"
#include "platform/path_text.hpp"
#include "platform/windows_text.hpp"

namespace brisol::platform {

namespace {

// Owns one handle and closes it on every return path; copying is deleted so that no handle is
// closed twice. CreateFileW signals failure with INVALID_HANDLE_VALUE, not null, hence the
// comparison.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

// Opens only what exists, following links since no reparse flag is given.
// FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder: without it a folder would
// fail here and never reach the is_a_directory answer or a FolderHandle.
HANDLE open_for(const std::filesystem::path& path, DWORD access) {
  return CreateFileW(wide_path(path), access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

struct HandleFacts {
  FileStamps stamps;
  bool directory = false;
  bool regular = false;
};

// Empty only when the first query fails, and it returns at once so that callers can still read the
// system's last error.
std::optional<HandleFacts> facts_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return std::nullopt;
  HandleFacts out;
  // The halves are widened before the shift, as shifting a 32-bit value by 32 is undefined. A high
  // half of 2 and a low half of 5 give 8589934597.
  out.stamps.identity =
      FileIdentity{info.dwVolumeSerialNumber,
                   (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  out.stamps.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out.stamps.modified_ns =
      filetime_to_unix_ns(info.ftLastWriteTime.dwLowDateTime, info.ftLastWriteTime.dwHighDateTime);
  // The change time moves with renames and attribute changes too, as the status change time does.
  FILE_BASIC_INFO basic{};
  if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
    out.stamps.changed_ns = filetime_to_unix_ns(
        basic.ChangeTime.LowPart, static_cast<unsigned long>(basic.ChangeTime.HighPart));
  } else {
    // Without a change time the modification time stands in, so that a settled_before check rests
    // on that one time instead of on zero.
    out.stamps.changed_ns = out.stamps.modified_ns;
  }
  out.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // GetFileType answers FILE_TYPE_DISK for a folder's handle too, so folders are ruled out first.
  out.regular = !out.directory && GetFileType(h) == FILE_TYPE_DISK;
  return out;
}

// The facts of what the path names: absent when nothing is there.
Look<HandleFacts> facts_at(const std::filesystem::path& path) {
  const Handle h(open_for(path, FILE_READ_ATTRIBUTES));
  if (!h.valid()) {
    const DWORD error = GetLastError();
    // The second code covers a missing folder further up the path; both mean that nothing is
    // there.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return Look<HandleFacts>::absent();
    }
    return Look<HandleFacts>::cannot_tell(windows_error(error));
  }
  const auto facts = facts_of(h.get());
  if (!facts) return Look<HandleFacts>::cannot_tell(last_windows_error());
  return Look<HandleFacts>::there(*facts);
}

}  // namespace

// The kind is checked before any read, because a pipe or device may have no end. The stamps are
// taken once, before the bytes, so a file that grows meanwhile can return more bytes than
// stamps.size says.
std::expected<FileRead, FileReadError> read_whole_file(const std::filesystem::path& path,
                                                       std::size_t spare) {
  const Handle h(open_for(path, GENERIC_READ));
  if (!h.valid()) return std::unexpected(FileReadError{last_windows_error(), false});
  const auto facts = facts_of(h.get());
  if (!facts) return std::unexpected(FileReadError{last_windows_error(), true});
  if (facts->directory)
    return std::unexpected(FileReadError{std::make_error_code(std::errc::is_a_directory), true});
  if (!facts->regular)
    return std::unexpected(FileReadError{std::make_error_code(std::errc::invalid_argument), true});
  FileRead read;
  read.stamps = facts->stamps;
  // The extra byte leaves room to see the end without growing: a 100-byte file gets 101 bytes, the
  // first read fills 100 and the next, asking for 1, gets 0. A size of zero starts at 4096, so the
  // doubling below never starts from nothing.
  std::size_t capacity =
      (facts->stamps.size > 0 ? static_cast<std::size_t>(facts->stamps.size) + 1 : 4096) + spare;
  std::string& bytes = read.bytes;
  bytes.resize(capacity);
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
    // ReadFile counts in 32 bits, so each call asks for at most 1 GiB and the loop gathers the
    // rest.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - filled, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(h.get(), bytes.data() + filled, want, &got, nullptr))
      return std::unexpected(FileReadError{last_windows_error(), true});
    if (got == 0) break;
    filled += got;
  }
  bytes.resize(filled);
  if (spare > 0) {
    // The zeros are written and the length then cut back: shrinking a string keeps its room, so
    // they stay behind the end without counting as content.
    bytes.append(spare, '\0');
    bytes.resize(filled);
  }
  return read;
}

Look<FileStamps> file_stamps(const std::filesystem::path& path) {
  const Handle h(open_for(path, FILE_READ_ATTRIBUTES));
  if (!h.valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return Look<FileStamps>::absent();
    }
    return Look<FileStamps>::cannot_tell(windows_error(error));
  }
  const auto facts = facts_of(h.get());
  if (!facts) return Look<FileStamps>::cannot_tell(last_windows_error());
  return Look<FileStamps>::there(facts->stamps);
}

Look<FileStamps> regular_file_stamps(const std::filesystem::path& path) {
  const Look<HandleFacts> facts = facts_at(path);
  if (facts.cannot_tell()) return Look<FileStamps>::cannot_tell(facts.error());
  // A folder, pipe or device counts as absent here, unlike in file_stamps, which reports whatever
  // the path names.
  if (facts.is_absent() || !facts.value().regular) return Look<FileStamps>::absent();
  return Look<FileStamps>::there(facts.value().stamps);
}

std::optional<FileStamps> open_file_stamps(int fd) {
  // The descriptor still owns this handle, so it is not wrapped in Handle, which would close it
  // under the caller.
  const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  const auto facts = facts_of(h);
  if (!facts) return std::nullopt;
  return facts->stamps;
}

namespace {

// The system has no open folder to look names up in, so a FolderHandle's number names an entry of
// this table of folder paths, freed again when the handle goes.
struct OpenFolders {
  std::mutex mutex;
  std::vector<std::optional<std::filesystem::path>> slots;
  std::vector<int> free;
};

OpenFolders& open_folders() {
  static OpenFolders& folders = *new OpenFolders;  // never destroyed: handles may outlive statics
  return folders;
}

// Returns a copy made under the mutex, so the caller can look at files without holding it and is
// unaffected when `slots` grows or the entry is reused.
std::optional<std::filesystem::path> folder_of_handle(int fd) {
  OpenFolders& folders = open_folders();
  std::lock_guard guard(folders.mutex);
  if (fd < 0 || static_cast<std::size_t>(fd) >= folders.slots.size()) return std::nullopt;
  return folders.slots[static_cast<std::size_t>(fd)];
}

}  // namespace

FolderHandle::FolderHandle(const std::filesystem::path& folder) {
  const Look<HandleFacts> facts = facts_at(folder);
  if (facts.cannot_tell()) open_error_ = facts.error();
  // A missing folder, or something that is not a folder, leaves fd_ at -1 with no error, which
  // later lookups read as absent.
  if (!facts.is_there() || !facts.value().directory) return;
  OpenFolders& folders = open_folders();
  std::lock_guard guard(folders.mutex);
  // Freed numbers are reused before the table grows: with 0, 1 and 2 taken and 1 released, the
  // next handle gets 1. Entries are never erased, since that would shift the numbers other handles
  // hold.
  if (!folders.free.empty()) {
    fd_ = folders.free.back();
    folders.free.pop_back();
    folders.slots[static_cast<std::size_t>(fd_)] = folder;
  } else {
    fd_ = static_cast<int>(folders.slots.size());
    folders.slots.emplace_back(folder);
  }
}

FolderHandle::~FolderHandle() {
  // A moved-from handle holds -1 and stops here, so its entry is freed only once, by the new
  // owner.
  if (fd_ < 0) return;
  OpenFolders& folders = open_folders();
  std::lock_guard guard(folders.mutex);
  folders.slots[static_cast<std::size_t>(fd_)].reset();
  folders.free.push_back(fd_);
}

Look<FileStamps> FolderHandle::regular_file_stamps(const std::string& name) const {
  if (fd_ < 0 && open_error_) return Look<FileStamps>::cannot_tell(open_error_);
  // The backslash is refused as well because Windows also takes it as a separator; either one
  // would let a name reach outside the folder's own entries.
  if (name.empty() || name.find_first_of("/\\") != std::string::npos) {
    return Look<FileStamps>::absent();
  }
  // The path is looked up afresh on each call, so a folder renamed since is no longer found under
  // it.
  const auto folder = folder_of_handle(fd_);
  if (!folder) return Look<FileStamps>::absent();
  // Names are UTF-8, as every name the engine hands over: not the legacy code page's.
  return platform::regular_file_stamps(*folder / path_from_utf8(name));
}

}  // namespace brisol::platform
