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

#include "platform/file_identity.hpp"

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
// (EISDIR, opened); any other failure the system's error.
std::expected<FileRead, FileReadError> read_whole_file(const std::filesystem::path& path);

// The stamps of the regular file the path names (links followed), from one stat; nothing when
// it cannot be looked at or is not a regular file.
std::optional<FileStamps> regular_file_stamps(const std::filesystem::path& path);

// The stamps of the open file `fd`, from one fstat; nothing when it cannot be looked at.
std::optional<FileStamps> open_file_stamps(int fd);

// How far apart two changes to a file can be and still leave equal time stamps: a file changed
// this close to a moment may carry a stamp that does not tell the two apart.
inline constexpr std::int64_t kFileTimeGranularityNs = 1'000'000'000;

}  // namespace brisol::platform
