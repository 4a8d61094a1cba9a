/*
 * Looks at a path with one system call per question: stat follows links to reach the identity and
 * folder flag, while lstat reports a last link as itself.
 */
#include <sys/stat.h>

#include <cerrno>

#include "platform/file_identity.hpp"
#include "platform/file_kind.hpp"

namespace brisol::platform {

Look<FileFacts> file_facts(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // ENOTDIR counts as absent too: below a plain file, as in note.md/below.md, nothing can exist.
    if (errno == ENOENT || errno == ENOTDIR) return Look<FileFacts>::absent();
    return Look<FileFacts>::cannot_tell(std::error_code(errno, std::system_category()));
  }
  return Look<FileFacts>::there(FileFacts{
      FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
      S_ISDIR(st.st_mode)});
}

KindLook entry_kind_no_follow(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return KindLook::absent();
    return KindLook::cannot_tell(std::error_code(errno, std::system_category()));
  }
  // A dangling link is there as Link, though file_facts calls the same path absent.
  if (S_ISLNK(st.st_mode)) return KindLook::there(EntryKind::Link);
  if (S_ISDIR(st.st_mode)) return KindLook::there(EntryKind::Directory);
  if (S_ISREG(st.st_mode)) return KindLook::there(EntryKind::Regular);
  return KindLook::there(EntryKind::Other);
}

}  // namespace brisol::platform
