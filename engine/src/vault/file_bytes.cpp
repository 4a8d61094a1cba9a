/*
 * Hands on the platform's whole-file read, moving the bytes out and reducing a failure to its
 * error code.
 */
#include "vault/file_bytes.hpp"

#include "platform/file_read.hpp"

namespace brisol::vault {

std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path) {
  auto read = platform::read_whole_file(path);
  if (!read) return std::unexpected(read.error().code);
  return std::move(read->bytes);
}

}  // namespace brisol::vault
