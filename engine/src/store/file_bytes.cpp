/*
 * Reads a whole file into memory as raw bytes, or returns the system error that stopped it.
 */
#include "store/file_bytes.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>

namespace brisol::inline store {

std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path) {
  errno = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return std::unexpected(std::error_code(errno, std::system_category()));
  std::string bytes;
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) bytes.append(buf, n);
  if (std::ferror(f.get())) {
    // A zero errno would make an error code that means success, so EIO stands in.
    return std::unexpected(std::error_code(errno != 0 ? errno : EIO, std::system_category()));
  }
  return bytes;
}

}  // namespace brisol::store
