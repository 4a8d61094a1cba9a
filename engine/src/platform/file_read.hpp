// Reading a whole file with the fewest system calls: one open, one fstat and one read into a
// buffer sized from the fstat (a file that grew meanwhile is read to its end). The fstat's facts
// come with the bytes, so a reader that also needs the file's identity asks nothing more.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_identity.hpp"
#include "platform/look.hpp"

namespace brisol::platform {

// What the fstat of an opened file says of it.
struct FileStamps {
  FileIdentity identity;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // modification time, nanoseconds since the epoch
  std::int64_t changed_ns = 0;   // status change time, nanoseconds since the epoch
  friend bool operator==(const FileStamps&, const FileStamps&) = default;
};

struct FileRead {
  std::string bytes;
  FileStamps stamps;
};

// Why a file could not be read: the system's error, and whether the file had been opened.
struct FileReadError {
  std::error_code code;
  bool opened = false;
};

// The whole file the path names (links followed). A folder gives the error "is a directory"
// (EISDIR, opened), anything else that is not a regular file (a FIFO, a device) "invalid
// argument" (EINVAL, opened) without waiting or reading; any other failure the system's error.
// With `spare`, that many zero bytes follow the end inside the text's room, for a parser that
// reads past it (simdjson's padding).
std::expected<FileRead, FileReadError> read_whole_file(const std::filesystem::path& path,
                                                       std::size_t spare = 0);

// The stamps of the regular file the path names (links followed), from one stat: absent when no
// regular file is there (nothing, or a folder or anything else), cannot tell when the look fails.
Look<FileStamps> regular_file_stamps(const std::filesystem::path& path);

// The stamps of the open file `fd`, from one fstat; nothing when it cannot be looked at.
std::optional<FileStamps> open_file_stamps(int fd);

// An open folder, in which files are looked at by name: the system resolves one name instead of
// the folder's whole path on every look, which counts when a folder holds thousands of notes.
class FolderHandle {
 public:
  explicit FolderHandle(const std::filesystem::path& folder);
  ~FolderHandle();
  FolderHandle(FolderHandle&& other) noexcept : fd_(other.fd_), open_error_(other.open_error_) {
    other.fd_ = -1;
  }
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  FolderHandle& operator=(FolderHandle&&) = delete;
  bool is_open() const { return fd_ >= 0; }
  // As regular_file_stamps for the entry `name` of the folder (one component, no "/"). A folder
  // that is not there holds nothing (absent); one that could not be opened cannot tell.
  Look<FileStamps> regular_file_stamps(const std::string& name) const;

 private:
  int fd_ = -1;
  // Why the folder did not open; empty when it is not there (or did open).
  std::error_code open_error_;
};

// How far apart two changes to a file can be and still leave equal time stamps: a file changed
// this close to a moment may carry a stamp that does not tell the two apart.
inline constexpr std::int64_t kFileTimeGranularityNs = 1'000'000'000;

// Whether both of the stamps' times lie more than the granularity before `moment_ns`: a record
// of the file made at `moment_ns` then tells any later change from the state it recorded.
bool settled_before(const FileStamps& stamps, std::int64_t moment_ns);

// Whether a change at `newest_ns` lies more than the granularity before the clock's now (a clock
// behind the file system's, as a pinned test clock, never says so).
bool settled_by_now(std::int64_t newest_ns);

}  // namespace brisol::platform
