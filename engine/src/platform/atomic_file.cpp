#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/parallel.hpp"

namespace brisol::platform {
namespace {

namespace fs = std::filesystem;

// Link hops followed to the file a rewrite replaces (the usual system limit).
constexpr int kMaxLinkHops = 40;
// Longest file name the temporary name is derived from; longer names use a fixed one (the
// derived name adds a dot, ".tmp" and the process id, and must stay within 255 bytes).
constexpr std::size_t kMaxDerivedName = 230;

std::error_code last_error() { return {errno, std::generic_category()}; }

int open_retrying(const fs::path& path, int flags) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::error_code write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Writes all bytes and flushes them to the device.
std::error_code write_and_sync(int fd, std::string_view bytes) {
  if (std::error_code ec = write_all(fd, bytes)) return ec;
  if (::fsync(fd) != 0) return last_error();
  return {};
}

// Flushes a folder's entries (the rename) to the device. Best effort: some file systems refuse
// fsync on folders, and the replacement itself has already happened.
void sync_folder(const fs::path& folder) {
  const int fd = open_retrying(folder.empty() ? fs::path(".") : folder, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// Folders whose renames are flushed once, when the process ends (or sooner on request), rather
// than after every note: a run that rewrites thousands of notes in one folder flushes it once.
struct PendingFolders {
  std::mutex mutex;
  std::set<std::string> folders;
};

PendingFolders& pending_folders() {
  static PendingFolders& p = *[] {
    auto* made = new PendingFolders;  // never destroyed: flushed from an exit handler
    std::atexit([] { flush_pending_folders(); });
    return made;
  }();
  return p;
}

void defer_folder_sync(const fs::path& folder) {
  PendingFolders& p = pending_folders();
  std::lock_guard guard(p.mutex);
  p.folders.insert((folder.empty() ? fs::path(".") : folder).native());
}

// The file a link leads to (the path itself when it is no link).
fs::path follow_links(fs::path path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec)) || ec) break;
    fs::path to = fs::read_symlink(path, ec);
    if (ec) break;
    path = to.is_absolute() ? to : path.parent_path() / to;
  }
  return path;
}

// Whether the file is this process's own (its effective owner) and carries the owner's write bit:
// then the system lets the process write it (an unwritable file system or an immutable file
// still refuses the replacement, with the same error, when it is made).
bool owner_may_write(const struct stat& st) {
  static const uid_t kEffectiveUser = ::geteuid();
  return st.st_uid == kEffectiveUser && (st.st_mode & S_IWUSR) != 0;
}

// The temporary name beside `file`, unique to this process: two processes replacing one file
// (two runs writing state/today.md) never write into, or rename away, each other's temporary file.
fs::path temp_beside(const fs::path& file) {
  static const std::string kSuffix = ".tmp" + std::to_string(::getpid());
  const std::string name = file.filename().native();
  return file.parent_path() /
         ((name.size() <= kMaxDerivedName ? "." + name : std::string(".rewrite")) + kSuffix);
}

// The owner and permission bits a rewritten file keeps.
struct KeptStatus {
  unsigned mode = 0;
  unsigned uid = 0;
  unsigned gid = 0;
};

// Writes the whole temporary file and flushes it; with `keep`, it takes that owner and mode.
// O_NOFOLLOW: a link planted under the temporary name is never written through.
std::error_code write_temp(const fs::path& temp, std::string_view bytes,
                           const std::optional<KeptStatus>& keep, bool flush = true) {
  const int fd = open_retrying(temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
  if (fd < 0) return last_error();
  std::error_code ec;
  if (keep) {
    // The owner first: changing it can clear set-id bits, which the mode then puts back. A new
    // file that already has the owner and mode (the usual case) is left as created.
    struct stat now {};
    const bool looked = ::fstat(fd, &now) == 0;
    const bool owner_differs = looked && (now.st_uid != keep->uid || now.st_gid != keep->gid);
    if (owner_differs) (void)::fchown(fd, keep->uid, keep->gid);
    if (!looked || owner_differs || (now.st_mode & 07777) != keep->mode) {
      if (::fchmod(fd, keep->mode) != 0) ec = last_error();
    }
  }
  if (!ec) ec = write_all(fd, bytes);
  if (!ec && flush && ::fsync(fd) != 0) ec = last_error();
  if (::close(fd) != 0 && !ec) ec = last_error();
  return ec;
}

std::expected<void, std::error_code> finish(const fs::path& target, const fs::path& temp,
                                            std::error_code ec, bool deferred = false) {
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return std::unexpected(ec);
  }
  if (deferred) {
    defer_folder_sync(target.parent_path());
  } else {
    sync_folder(target.parent_path());
  }
  return {};
}

}  // namespace

void flush_pending_folders() {
  PendingFolders& p = pending_folders();
  std::set<std::string> folders;
  {
    std::lock_guard guard(p.mutex);
    folders.swap(p.folders);
  }
  for (const std::string& folder : folders) sync_folder(folder);
}

std::expected<void, std::error_code> replace_file_atomic(const fs::path& target,
                                                         const fs::path& temp,
                                                         std::string_view bytes) {
  std::error_code ec = write_temp(temp, bytes, std::nullopt);
  if (!ec && ::rename(temp.c_str(), target.c_str()) != 0) ec = last_error();
  return finish(target, temp, ec);
}

namespace {

// look_at_rewrite_target; without `follow`, a link is what is replaced (as if nothing were there).
std::expected<RewriteTarget, std::error_code> look_at_target(const fs::path& target, bool follow) {
  // One look at the path: what is no link is itself the file replaced, and the lstat says all
  // that is needed of it. Only a link is followed and its end looked at again.
  RewriteTarget out{target};
  struct stat st {};
  int looked = ::lstat(target.c_str(), &st);
  if (looked == 0 && S_ISLNK(st.st_mode)) {
    if (!follow) return out;
    out.file = follow_links(target);
    looked = ::stat(out.file.c_str(), &st);
  }
  if (looked != 0) {
    if (errno != ENOENT) return std::unexpected(last_error());
    return out;
  }
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  // A file that may not be written in place may not be replaced either (a read-only note).
  // Asked with the process's effective ids, as opening it for writing would; a file of this
  // process's owner with its owner's write bit set needs no asking.
  if (!owner_may_write(st) && ::faccessat(AT_FDCWD, out.file.c_str(), W_OK, AT_EACCESS) != 0) {
    return std::unexpected(last_error());
  }
  out.identity =
      FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  out.mode = st.st_mode & 07777;
  out.uid = st.st_uid;
  out.gid = st.st_gid;
  return out;
}

}  // namespace

std::expected<RewriteTarget, std::error_code> look_at_rewrite_target(const fs::path& target) {
  return look_at_target(target, true);
}

std::expected<void, std::error_code> rewrite_file_atomic(const RewriteTarget& target,
                                                         std::string_view bytes) {
  std::optional<KeptStatus> keep;
  if (target.identity) keep = KeptStatus{target.mode, target.uid, target.gid};
  const fs::path temp = temp_beside(target.file);
  std::error_code ec = write_temp(temp, bytes, keep);
  if (!ec && ::rename(temp.c_str(), target.file.c_str()) != 0) ec = last_error();
  return finish(target.file, temp, ec, true);
}

std::vector<std::error_code> rewrite_files_atomic(std::span<const RewriteTarget> targets,
                                                  std::span<const std::string> bytes) {
  const std::size_t count = std::min(targets.size(), bytes.size());
  std::vector<std::error_code> out(targets.size(),
                                   std::make_error_code(std::errc::invalid_argument));
  auto rewrite = [&](std::size_t i) {
    auto done = rewrite_file_atomic(targets[i], bytes[i]);
    out[i] = done ? std::error_code() : done.error();
  };
  // Each file is rewritten as by itself; spread over the machine's cores, their flushes to the
  // device wait side by side rather than one after another. Two targets with one temporary name
  // (one file twice, or two long names in one folder) are never written at once: such a batch
  // is written in order.
  std::unordered_set<std::string> temps;
  temps.reserve(count);
  bool shared = false;
  for (std::size_t i = 0; i < count && !shared; ++i) {
    shared = !temps.insert(temp_beside(targets[i].file).native()).second;
  }
  if (shared) {
    for (std::size_t i = 0; i < count; ++i) rewrite(i);
  } else {
    for_each_index(count, rewrite);
  }
  return out;
}

std::expected<void, std::error_code> rewrite_file_atomic(const fs::path& target,
                                                         std::string_view bytes) {
  auto looked = look_at_rewrite_target(target);
  if (!looked) return std::unexpected(looked.error());
  return rewrite_file_atomic(*looked, bytes);
}

std::expected<void, std::error_code> replace_file_at_name(const fs::path& target,
                                                          std::string_view bytes) {
  // A link is replaced by the rename; the file it led to is not looked at.
  auto looked = look_at_target(target, false);
  if (!looked) return std::unexpected(looked.error());
  return rewrite_file_atomic(*looked, bytes);
}

std::expected<void, std::error_code> create_file_atomic(const fs::path& target,
                                                        std::string_view bytes) {
  const fs::path temp = temp_beside(target);
  std::error_code ec = write_temp(temp, bytes, std::nullopt);
  if (ec) return finish(target, temp, ec);
  // link() never replaces what is at the target: the exclusive create, made atomic.
  if (::link(temp.c_str(), target.c_str()) == 0) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return finish(target, temp, {}, true);
  }
  if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS)
    return finish(target, temp, last_error());
  // A file system without hard links: the exclusive create written in place.
  std::error_code ignored;
  fs::remove(temp, ignored);
  const int fd = open_retrying(target, O_WRONLY | O_CREAT | O_EXCL);
  if (fd < 0) return std::unexpected(last_error());
  ec = write_and_sync(fd, bytes);
  if (::close(fd) != 0 && !ec) ec = last_error();
  if (ec) return std::unexpected(ec);
  sync_folder(target.parent_path());
  return {};
}

namespace {

// From this many new files on, one flush of their file system costs less than a flush of each
// (even side by side); below it, the whole file system's other dirty data is not waited for.
constexpr std::size_t kFileSystemFlushFrom = 64;

// The temporary name of the `at`-th file of a batch, within its folder: unique within the batch
// and the process.
std::string batch_temp(std::size_t at) {
  static const std::string kPid = std::to_string(::getpid());
  return ".create" + kPid + "-" + std::to_string(at) + ".tmp";
}

// A folder of a batch: opened once, its files written and placed by names relative to it (no
// walk of the whole path per file). Opened before its files are written, so that its file
// system's flush reports any write-back error since.
struct BatchFolder {
  int fd = -1;
  std::error_code error;  // of its open, then of its flush
};

// As write_temp, by a name within an open folder, without an owner or mode to keep.
std::error_code write_temp_at(int folder, const std::string& name, std::string_view bytes,
                              bool flush) {
  int fd = -1;
  do {
    fd =
        ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return last_error();
  std::error_code ec = write_all(fd, bytes);
  if (!ec && flush && ::fsync(fd) != 0) ec = last_error();
  if (::close(fd) != 0 && !ec) ec = last_error();
  return ec;
}

// Gives the durable temporary file its name, never replacing what is there: one rename that
// refuses a taken name where the file system has it, else a hard link and the temporary name's
// removal. Nothing (the error `not_supported`) on a file system without either.
std::error_code place_new_file(int folder, const std::string& temp, const std::string& name) {
  if (::renameat2(folder, temp.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) return {};
  std::error_code ec = last_error();
  if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
    ec = {};
    if (::linkat(folder, temp.c_str(), folder, name.c_str(), 0) != 0) {
      ec = (errno == EPERM || errno == ENOTSUP || errno == ENOSYS)
               ? std::make_error_code(std::errc::not_supported)
               : last_error();
    }
  }
  (void)::unlinkat(folder, temp.c_str(), 0);
  return ec;
}

}  // namespace

std::vector<std::error_code> create_files_atomic(std::span<const NewFile> files) {
  std::vector<std::error_code> out(files.size());
  std::map<std::string, BatchFolder> folders;
  std::vector<BatchFolder*> folder_of(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const fs::path parent = files[i].target.parent_path();
    auto [at, added] = folders.try_emplace(parent.native());
    if (added) {
      at->second.fd =
          open_retrying(parent.empty() ? fs::path(".") : parent, O_RDONLY | O_DIRECTORY);
      if (at->second.fd < 0) at->second.error = last_error();
    }
    folder_of[i] = &at->second;
  }
  std::vector<std::string> temps(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) temps[i] = batch_temp(i);
  const auto write = [&](std::size_t i, bool flush) {
    const BatchFolder& folder = *folder_of[i];
    out[i] =
        folder.fd < 0 ? folder.error : write_temp_at(folder.fd, temps[i], files[i].bytes, flush);
  };
  if (files.size() < kFileSystemFlushFrom) {
    // Each flushed by itself, side by side: a few files do not wait for all the file system's
    // other dirty data.
    for_each_index(
        files.size(), [&](std::size_t i) { write(i, true); }, 4);
  } else {
    for (std::size_t i = 0; i < files.size(); ++i) write(i, false);
    for (auto& [name, folder] : folders) {
      if (folder.fd >= 0 && ::syncfs(folder.fd) != 0) folder.error = last_error();
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!out[i]) out[i] = folder_of[i]->error;
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (out[i] && folder_of[i]->fd >= 0) (void)::unlinkat(folder_of[i]->fd, temps[i].c_str(), 0);
  }
  // Every text is on the device before any name leads to it.
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (out[i]) continue;
    const int folder = folder_of[i]->fd;
    out[i] = place_new_file(folder, temps[i], files[i].target.filename().native());
    if (!out[i]) {
      defer_folder_sync(files[i].target.parent_path());
    } else if (out[i] == std::errc::not_supported) {
      // A file system without hard links: the exclusive create written in place.
      auto created = create_file_atomic(files[i].target, files[i].bytes);
      out[i] = created ? std::error_code() : created.error();
    }
  }
  for (auto& [name, folder] : folders) {
    if (folder.fd >= 0) ::close(folder.fd);
  }
  return out;
}

std::expected<void, std::error_code> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return std::unexpected(last_error());
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) {
    return std::unexpected(std::make_error_code(std::errc::file_exists));
  }
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace brisol::platform
