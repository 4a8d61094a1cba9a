/*
 * Reads a whole file into memory under a byte limit, on top of ChunkedFile. The limit is checked
 * at opening and again as bytes arrive, since the file may grow in between.
 */
#include "platform/chunked_file.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

namespace brisol::platform {

std::expected<FileRead, FileReadError> read_whole_file_within(const std::filesystem::path& path,
                                                              std::uint64_t limit) {
  auto file = ChunkedFile::open(path);
  if (!file) return std::unexpected(file.error());
  const auto too_large = [] {
    return std::unexpected(FileReadError{std::make_error_code(std::errc::file_too_large), true});
  };
  if (file->stamps().size > limit) return too_large();
  FileRead read;
  read.stamps = file->stamps();
  // One byte over the size, so that a file read to its end is known without growing the buffer.
  std::string& bytes = read.bytes;
  bytes.resize(static_cast<std::size_t>(read.stamps.size) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled > limit) return too_large();
    // A full buffer would leave an empty span to read into, and the 0 it gives would pass for the
    // end.
    if (filled == bytes.size()) {
      // One byte past the limit is enough to prove excess: with a limit of 100 and 60 bytes
      // filled, the buffer grows to 101, not 120.
      const std::uint64_t most = limit < UINT64_MAX ? limit + 1 : limit;
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(most, 2 * filled)));
    }
    auto got = file->read(std::span<char>(bytes.data() + filled, bytes.size() - filled));
    if (!got) return std::unexpected(FileReadError{got.error(), true});
    if (*got == 0) break;
    filled += *got;
  }
  bytes.resize(filled);
  return read;
}

}  // namespace brisol::platform
