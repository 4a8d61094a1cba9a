/*
 * Narrows the fuller looks at a path, file_facts and entry_kind_no_follow, to a single answer
 * each, keeping there, absent and cannot tell apart.
 */
#include "platform/file_identity.hpp"

#include "platform/file_kind.hpp"

namespace brisol::platform {

Look<FileIdentity> file_identity(const std::filesystem::path& path) {
  const Look<FileFacts> facts = file_facts(path);
  if (facts.cannot_tell()) return Look<FileIdentity>::cannot_tell(facts.error());
  if (facts.is_absent()) return Look<FileIdentity>::absent();
  // value() is read only here, once both outcomes without a value are ruled out.
  return Look<FileIdentity>::there(facts.value().identity);
}

Presence presence_no_follow(const std::filesystem::path& path) {
  const KindLook kind = entry_kind_no_follow(path);
  if (kind.cannot_tell()) return Presence::cannot_tell(kind.error());
  return kind.is_absent() ? Presence::absent() : Presence::there();
}

}  // namespace brisol::platform
