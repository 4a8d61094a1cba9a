#include "platform/file_identity.hpp"

#include <sys/stat.h>

namespace brisol::platform {

std::optional<FileFacts> file_facts(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileFacts{
      FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
      S_ISDIR(st.st_mode)};
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  const auto facts = file_facts(path);
  if (!facts) return std::nullopt;
  return facts->identity;
}

}  // namespace brisol::platform
