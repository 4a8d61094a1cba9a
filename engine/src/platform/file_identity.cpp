#include "platform/file_identity.hpp"

#include "platform/file_kind.hpp"

namespace brisol::platform {

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  const auto facts = file_facts(path);
  if (!facts) return std::nullopt;
  return facts->identity;
}

Presence presence_no_follow(const std::filesystem::path& path) {
  const KindLook kind = entry_kind_no_follow(path);
  if (kind.cannot_tell()) return Presence::cannot_tell(kind.error());
  return kind.is_absent() ? Presence::absent() : Presence::there();
}

}  // namespace brisol::platform
