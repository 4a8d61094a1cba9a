// The Linux form: readdir with the entry types it gives (an lstat where it gives none), and the
// C++ library's calls for the rest.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_system.hpp"
#include "platform/path_text.hpp"

namespace brisol::platform {

namespace fs = std::filesystem;

namespace {

// Tests the link bit first, yet Link can come out only where the mode was read without following
// links, as the fstatat in visit_folder does. entry_kind passes what stat read, which is the
// target's mode. Sockets, pipes and devices end as Other.
EntryKind kind_of_mode(mode_t mode) {
  if (S_ISLNK(mode)) return EntryKind::Link;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISREG(mode)) return EntryKind::Regular;
  return EntryKind::Other;
}

std::error_code errno_code(int err) { return std::error_code(err, std::generic_category()); }

// The path a C++ library call gives, or its error.
template <class Call>
std::expected<fs::path, std::error_code> path_or_error(const Call& call) {
  // The call reports through ec instead of throwing, and out counts only when ec is clear, so ec
  // is tested before out is handed on.
  std::error_code ec;
  fs::path out = call(ec);
  if (ec) return std::unexpected(ec);
  return out;
}

}  // namespace

Look<std::size_t> visit_folder(const fs::path& folder,
                               const std::function<void(std::string_view, EntryKind)>& take) {
  // opendir follows a link to a folder. A file in the folder's place gives ENOTDIR, which is
  // reported as an error here, while entry_kind takes the same code as absent.
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT) return Look<std::size_t>::absent();
    return Look<std::size_t>::cannot_tell(errno_code(errno));
  }
  std::size_t count = 0;
  for (;;) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end.
    // Clearing it before each call is what tells the two apart; an old value would turn a complete
    // listing into an error.
    errno = 0;
    const struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      // Kept before closedir, which may set errno itself. On a failure midway, take has already
      // been given the entries read so far.
      const int err = errno;
      ::closedir(dir);
      if (err != 0) return Look<std::size_t>::cannot_tell(errno_code(err));
      return Look<std::size_t>::there(count);
    }
    // A view into the entry's own buffer, good only until the next readdir or the closedir. A
    // callback that keeps the name has to copy it, as list_folder does.
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    EntryKind kind = EntryKind::Other;
    switch (entry->d_type) {
      case DT_REG:
        kind = EntryKind::Regular;
        break;
      case DT_DIR:
        kind = EntryKind::Directory;
        break;
      case DT_LNK:
        kind = EntryKind::Link;
        break;
      case DT_UNKNOWN: {
        // Some file systems give no type: the entry is looked at itself.
        struct stat st {};
        // Looked up relative to the open folder, so the folder's path is not walked again.
        // AT_SYMLINK_NOFOLLOW keeps a link a Link, matching what DT_LNK gives. Failures other than
        // ENOENT leave the kind at Other, and the entry is still counted.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          kind = kind_of_mode(st.st_mode);
        } else if (errno == ENOENT) {
          continue;  // gone since it was listed
        }
        break;
      }
      default:
        break;
    }
    // Reached after the skips above, so the count equals the number of calls to take.
    ++count;
    take(name, kind);
  }
}

Look<std::vector<FolderEntry>> list_folder(const fs::path& folder) {
  std::vector<FolderEntry> entries;
  const auto listed = visit_folder(folder, [&](std::string_view name, EntryKind kind) {
    entries.push_back(FolderEntry{std::string(name), kind});
  });
  // Entries gathered before a failure are dropped: the caller gets a whole listing or none.
  if (listed.is_absent()) return Look<std::vector<FolderEntry>>::absent();
  if (listed.cannot_tell()) return Look<std::vector<FolderEntry>>::cannot_tell(listed.error());
  return Look<std::vector<FolderEntry>>::there(std::move(entries));
}

KindLook entry_kind(const fs::path& path) {
  struct stat st {};
  // stat follows links, so a link to a file is Regular and a dangling link is absent. ENOTDIR
  // means that a part on the way is a file, so nothing can exist below it.
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return KindLook::absent();
    return KindLook::cannot_tell(errno_code(errno));
  }
  return KindLook::there(kind_of_mode(st.st_mode));
}

std::error_code make_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  return ec;
}

std::error_code remove_entry(const fs::path& path) {
  std::error_code ec;
  // A missing path leaves ec clear and counts as removed; a folder that still has entries is an
  // error.
  fs::remove(path, ec);
  return ec;
}

std::error_code link_file(const fs::path& existing, const fs::path& name) {
  std::error_code ec;
  fs::create_hard_link(existing, name, ec);
  return ec;
}

std::expected<fs::path, std::error_code> absolute_path(const fs::path& path) {
  return path_or_error([&](std::error_code& ec) { return fs::absolute(path, ec); });
}

Look<fs::path> canonical_path(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  if (!ec) return Look<fs::path>::there(std::move(out));
  // Every part has to exist for the links to be resolved, so a dangling link is absent too.
  if (ec == std::errc::no_such_file_or_directory) return Look<fs::path>::absent();
  return Look<fs::path>::cannot_tell(ec);
}

std::expected<fs::path, std::error_code> link_target(const fs::path& path) {
  return path_or_error([&](std::error_code& ec) { return fs::read_symlink(path, ec); });
}

Look<std::string> stored_name(const fs::path& path) {
  struct stat st {};
  // lstat looks at the name itself, so a dangling link still has a stored name here although
  // entry_kind calls it absent. The name is then taken from the path given, since a lookup that
  // tells letter case apart found it under that spelling.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Look<std::string>::absent();
    return Look<std::string>::cannot_tell(errno_code(errno));
  }
  return Look<std::string>::there(std::string(path_name_utf8(path)));
}

fs::path current_folder() {
  std::error_code ec;
  fs::path out = fs::current_path(ec);
  // An empty path stands for failure, for instance when the working folder has been removed.
  if (ec) return {};
  return out;
}

}  // namespace brisol::platform
