#include "platform/file_identity.hpp"

namespace brisol::platform {

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  const auto facts = file_facts(path);
  if (!facts) return std::nullopt;
  return facts->identity;
}

}  // namespace brisol::platform
