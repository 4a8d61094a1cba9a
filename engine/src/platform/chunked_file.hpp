// Reading a file a stretch at a time, for files that may be far larger than what is wanted of
// them (a journal day file a crash filled with zeros, a log read from its end, a derived table
// grown past reason): memory follows the stretch read, never the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>

#include "platform/file_read.hpp"

namespace brisol::platform {

class ChunkedFile {
 public:
  // Opens the regular file the path names (links followed) for reading: a folder gives "is a
  // directory", anything else that is not a regular file "invalid argument", without waiting or
  // reading, as read_whole_file does.
  static std::expected<ChunkedFile, FileReadError> open(const std::filesystem::path& path);
  ChunkedFile(ChunkedFile&& other) noexcept;
  ChunkedFile& operator=(ChunkedFile&&) = delete;
  ChunkedFile(const ChunkedFile&) = delete;
  ChunkedFile& operator=(const ChunkedFile&) = delete;
  ~ChunkedFile();

  // The file's stamps as it was opened.
  const FileStamps& stamps() const { return stamps_; }
  // Up to out.size() bytes from where the last read() ended: how many, 0 at the end.
  std::expected<std::size_t, std::error_code> read(std::span<char> out);
  // Up to out.size() bytes from `offset` (read() goes on from where it was).
  std::expected<std::size_t, std::error_code> read_at(std::uint64_t offset, std::span<char> out);
  // The length of the hole of a sparse file (zeros the file system keeps no room for) that
  // starts at `offset`; 0 where bytes are stored, at the end, or on a system that cannot tell.
  // A gigabyte of hole a crash left is then passed over without being read.
  std::uint64_t hole_at(std::uint64_t offset);
  // When read() would go on in a hole, moves past it and gives its length; else 0.
  std::uint64_t skip_hole();

 private:
  ChunkedFile(std::intptr_t handle, const FileStamps& stamps, bool sparse)
      : handle_(handle), stamps_(stamps), sparse_(sparse) {}
  std::intptr_t handle_ = -1;  // the descriptor (Linux) or handle (Windows); -1 once moved from
  FileStamps stamps_;
  bool sparse_ = false;  // the file takes less room than its size: it may have holes
};

// read_whole_file of a file that holds at most `limit` bytes; a larger one fails with "file too
// large" (EFBIG, opened) without being read, and so does one that grows past the limit meanwhile.
std::expected<FileRead, FileReadError> read_whole_file_within(const std::filesystem::path& path,
                                                              std::uint64_t limit);

}  // namespace brisol::platform
