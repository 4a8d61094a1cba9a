// The Linux form: the temporary file written and fsynced, renamed over the target, and the
// folder flushed (once per folder, with the others of the process); exclusive creates through
// link(), which never replaces what is at the name.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/gathered_writes.hpp"
#include "platform/parallel.hpp"
#include "platform/replaced_files.hpp"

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

// Flushes a folder's entries (the rename) to the device. Best effort: some file systems refuse
// fsync on folders, and the replacement itself has already happened. The flush also carries
// every rename made in the folder before it, so a flush of the folder still pending is dropped
// (taken off first: a rename pending only after that is left for later).
void sync_folder(const fs::path& folder) {
  const fs::path name = folder.empty() ? fs::path(".") : folder;
  const int fd = open_retrying(name, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  PendingFolders& p = pending_folders();
  bool was_pending = false;
  {
    std::lock_guard guard(p.mutex);
    was_pending = p.folders.erase(name.native()) > 0;
  }
  if (::fsync(fd) != 0 && was_pending) {
    std::lock_guard guard(p.mutex);
    p.folders.insert(name.native());
  }
  ::close(fd);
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
  // A text flushed later with its batch starts on its way to the device now, so that the batch's
  // flush finds little left to write.
  if (!ec && !flush) (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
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

std::expected<void, std::error_code> replace_file_atomic_streamed(
    const fs::path& target, const fs::path& temp,
    const std::function<void(const TextSink&)>& make) {
  const int fd = open_retrying(temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(last_error());
  GatheredWrites gather([fd](std::string_view piece) { return write_all(fd, piece); });
  make(std::ref(gather));
  std::error_code ec = gather.failed();
  if (!ec) ec = write_and_sync(fd, gather.rest());
  if (::close(fd) != 0 && !ec) ec = last_error();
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

// From this many files on, one flush of their file system costs less than a flush of each (even
// side by side); below it, the whole file system's other dirty data is not waited for.
constexpr std::size_t kFileSystemFlushFrom = 64;

// The temporary name of the `at`-th file of the `batch`-th batch of the process: unique within
// the process, and no note's name.
fs::path batch_temp(const fs::path& target, std::size_t batch, std::size_t at) {
  static const std::string kPid = std::to_string(::getpid());
  return target.parent_path() /
         (".batch" + kPid + "-" + std::to_string(batch) + "-" + std::to_string(at) + ".tmp");
}

// A folder of a batch. For a sweep it is opened before any of its files is written, so that the
// flush of its file system reports every write-back error since (the system keeps them per file
// system, and tells each open handle of those after its opening).
struct BatchFolder {
  int fd = -1;
  std::error_code error;  // of its open (when a sweep needs it) or of the sweep
  bool placed = false;    // a file was renamed or linked into it
};

// Flushes the file system of every folder once (folders on one file system share one flush).
void sweep_folders(std::map<std::string, BatchFolder>& folders) {
  std::map<dev_t, std::error_code> devices;
  for (auto& [name, f] : folders) {
    if (f.fd < 0) continue;
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) {
      f.error = last_error();
      continue;
    }
    auto [at, fresh] = devices.try_emplace(st.st_dev);
    if (fresh && ::syncfs(f.fd) != 0) at->second = last_error();
    f.error = at->second;
  }
}

// Moves a written and flushed temporary file to its name: renamed over a replaced file, linked
// for a new one (link() never replaces what is there). The temporary name is gone afterwards.
std::error_code place(const FileToWrite& file, const fs::path& temp) {
  std::error_code ignored;
  if (!file.create) {
    if (::rename(temp.c_str(), file.target.file.c_str()) == 0) return {};
    const std::error_code ec = last_error();
    fs::remove(temp, ignored);
    return ec;
  }
  const bool linked = ::link(temp.c_str(), file.target.file.c_str()) == 0;
  const int link_error = errno;
  fs::remove(temp, ignored);
  if (linked) return {};
  if (link_error == EPERM || link_error == ENOTSUP || link_error == ENOSYS) {
    // A file system without hard links: the single create's own fallback.
    auto created = create_file_atomic(file.target.file, file.bytes);
    return created ? std::error_code() : created.error();
  }
  return std::error_code(link_error, std::generic_category());
}

// How many new files a batch may hold open unnamed (O_TMPFILE) until they are placed: a quarter
// of the process's file handles, so that the run's other opens and the replaced files it holds
// never run short. None where a placed file could not be linked by its handle (no /proc).
std::size_t unnamed_file_budget() {
  static const std::size_t budget = [] {
    if (::access("/proc/self/fd", X_OK) != 0) return std::size_t{0};
    struct rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return std::size_t{0};
    if (files.rlim_cur == RLIM_INFINITY) return std::size_t{8192};
    return std::min<std::size_t>(static_cast<std::size_t>(files.rlim_cur / 4), 8192);
  }();
  return budget;
}

// A new file written whole without a name in `folder`, flushed unless `flush` is false: its
// handle, or -1 where the system makes no unnamed files there (the caller then writes it under a
// temporary name) or the write failed (`ec`).
int write_unnamed(const fs::path& folder, std::string_view bytes, bool flush, std::error_code& ec) {
  const int fd =
      open_retrying(folder.empty() ? fs::path(".") : folder, O_WRONLY | O_TMPFILE | O_NOFOLLOW);
  if (fd < 0) return -1;
  ec = write_all(fd, bytes);
  if (!ec && flush && ::fsync(fd) != 0) ec = last_error();
  if (!ec) return fd;
  ::close(fd);
  return -1;
}

// Gives an unnamed file its name (never replacing what is there, a dangling link included) and
// closes its handle.
std::error_code link_unnamed(int fd, const fs::path& target) {
  const std::string handle = "/proc/self/fd/" + std::to_string(fd);
  std::error_code ec;
  if (::linkat(AT_FDCWD, handle.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    ec = last_error();
  }
  ::close(fd);
  return ec;
}

// The replaced files a batch holds over their renames (O_PATH: a reference, not an open for
// reading or writing), let go on threads of their own. At most about half of the process's file
// handles are held at once, so that the run's own opens never run short; past that a rename
// frees its file in the call, as without holding.
class ReplacedFiles {
 public:
  static ReplacedFiles& instance() {
    static ReplacedFiles& kept = *[] {
      auto* made = new ReplacedFiles;  // never destroyed: waited for from an exit handler
      std::atexit([] { wait_for_replaced_files(); });
      return made;
    }();
    return kept;
  }

  // A handle on `file` to hold over its replacement, or -1 (nothing held).
  int hold(const fs::path& file) {
    {
      std::lock_guard guard(mutex_);
      if (held_ >= limit_) return -1;
      ++held_;
    }
    const int fd = open_retrying(file, O_PATH | O_NOFOLLOW);
    if (fd < 0) let_go(1);
    return fd;
  }

  // Closes a handle hold() gave, here and now.
  void close_now(int fd) {
    ::close(fd);
    let_go(1);
  }

  // Closes the handles on the closing thread, after any handed over before.
  void close_later(std::vector<int> fds) {
    if (fds.empty()) return;
    std::lock_guard guard(mutex_);
    queue_.insert(queue_.end(), fds.begin(), fds.end());
    if (closing_) return;
    if (closer_.joinable()) closer_.join();  // it has ended its loop
    closing_ = true;
    try {
      closer_ = std::thread([this] { close_queued(); });
    } catch (const std::system_error&) {
      closing_ = false;
      for (const int fd : queue_) ::close(fd);
      held_ -= queue_.size();
      queue_.clear();
      done_.notify_all();
    }
  }

  void wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return !closing_; });
    if (closer_.joinable()) closer_.join();
  }

 private:
  ReplacedFiles() {
    struct rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
      const auto half = static_cast<std::size_t>(files.rlim_cur / 2);
      limit_ = half > 64 ? std::min<std::size_t>(half - 64, kMostHeld) : 0;
    }
  }

  void let_go(std::size_t count) {
    std::lock_guard guard(mutex_);
    held_ -= count;
  }

  void close_queued() {
    std::unique_lock lock(mutex_);
    while (!queue_.empty()) {
      std::vector<int> fds;
      fds.swap(queue_);
      lock.unlock();
      close_side_by_side(fds);
      lock.lock();
      held_ -= fds.size();
    }
    closing_ = false;
    done_.notify_all();
  }

  // Side by side, each close may wait for the device. On threads of their own, not the shared
  // pool's: the pool runs one caller's work at a time, and the run's own parallel work (reading
  // the journal, say) would otherwise find it busy with these waits and run on one thread. These
  // threads keep no thread-local state, so they may end.
  static void close_side_by_side(const std::vector<int>& fds) {
    constexpr std::size_t kPerThread = 16;
    const std::size_t count =
        std::min(worker_count(), std::max<std::size_t>(fds.size() / kPerThread, 1));
    std::atomic<std::size_t> next{0};
    const auto drain = [&] {
      for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < fds.size();
           i = next.fetch_add(1, std::memory_order_relaxed)) {
        ::close(fds[i]);
      }
    };
    std::vector<std::thread> helpers;
    for (std::size_t k = 1; k < count; ++k) {
      try {
        helpers.emplace_back(drain);
      } catch (const std::system_error&) {
        break;  // no thread to be had: this one closes the rest
      }
    }
    drain();
    for (std::thread& helper : helpers) helper.join();
  }

  static constexpr std::size_t kMostHeld = 8192;
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<int> queue_;
  std::size_t held_ = 0;  // handed out by hold() and not yet closed
  std::size_t limit_ = kMostHeld;
  bool closing_ = false;
  std::thread closer_;
};

}  // namespace

void wait_for_replaced_files() { ReplacedFiles::instance().wait(); }

namespace {

// Moves a written and flushed temporary file to its name, as place() does, holding a replaced
// file over the rename: its handle, when the rename replaced it, goes to `held`.
std::error_code place_holding(const FileToWrite& file, const fs::path& temp, int& held) {
  if (file.create) return place(file, temp);
  ReplacedFiles& replaced = ReplacedFiles::instance();
  const int fd = replaced.hold(file.target.file);
  const std::error_code ec = place(file, temp);
  if (fd >= 0) {
    if (ec) {
      replaced.close_now(fd);
    } else {
      held = fd;
    }
  }
  return ec;
}

}  // namespace

namespace {

std::size_t next_batch_number() {
  static std::atomic<std::size_t> batches{0};
  return batches++;
}

// Opens a folder of a sweep, before any of its files is written.
void open_batch_folder(const std::string& folder, BatchFolder& f) {
  f.fd = open_retrying(folder.empty() ? fs::path(".") : fs::path(folder), O_RDONLY | O_DIRECTORY);
  if (f.fd < 0) f.error = last_error();
}

// What a batch wrote ahead (FilesWrittenAhead): its number, its folders (each opened before its
// first file was written) and, per file, the outcome of its write under its temporary name
// (nothing: not written ahead).
struct WrittenAhead {
  std::size_t batch = 0;
  std::map<std::string, BatchFolder> folders;
  std::vector<std::optional<std::error_code>> written;
};

// write_files_atomic, of files some of which may have been written ahead (always swept then).
std::vector<std::error_code> write_files(std::span<const FileToWrite> files, WrittenAhead* ahead) {
  const std::size_t batch = ahead ? ahead->batch : next_batch_number();
  std::vector<std::error_code> out(files.size());
  if (files.empty()) return out;
  const bool sweep = ahead || files.size() >= kFileSystemFlushFrom;
  std::vector<fs::path> temps;
  temps.reserve(files.size());
  std::vector<BatchFolder*> folder_of(files.size());
  std::map<std::string, BatchFolder> own_folders;
  std::map<std::string, BatchFolder>& folders = ahead ? ahead->folders : own_folders;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const fs::path& target = files[i].target.file;
    temps.push_back(batch_temp(target, batch, i));
    const std::string folder = target.parent_path().native();
    auto [at, fresh] = folders.try_emplace(folder);
    if (fresh && sweep) open_batch_folder(folder, at->second);
    folder_of[i] = &at->second;
  }
  auto written_ahead = [&](std::size_t i) -> const std::optional<std::error_code>* {
    if (!ahead || i >= ahead->written.size() || !ahead->written[i]) return nullptr;
    return &ahead->written[i];
  };
  // New files are written without a name, as many as the budget allows: no temporary name goes
  // into the folder and out again, two changes of the folder that each wait for its lock.
  std::vector<int> unnamed(files.size(), -1);
  // Signed: threads racing for the last places take the count below zero, never around to the
  // largest count, which would let every later file hold a handle.
  std::atomic<std::ptrdiff_t> unnamed_left{static_cast<std::ptrdiff_t>(unnamed_file_budget())};
  for_each_index(
      files.size(),
      [&](std::size_t i) {
        const FileToWrite& file = files[i];
        if (const auto* done = written_ahead(i)) {
          out[i] = **done;
          return;
        }
        if (file.create && !folder_of[i]->error && unnamed_left.fetch_sub(1) > 0) {
          std::error_code ec;
          unnamed[i] = write_unnamed(file.target.file.parent_path(), file.bytes, !sweep, ec);
          if (unnamed[i] >= 0 || ec) {
            out[i] = ec;
            return;
          }
        }
        std::optional<KeptStatus> keep;
        if (!file.create && file.target.identity) {
          keep = KeptStatus{file.target.mode, file.target.uid, file.target.gid};
        }
        out[i] = folder_of[i]->error ? folder_of[i]->error
                                     : write_temp(temps[i], file.bytes, keep, !sweep);
      },
      sweep ? 32 : 4);
  if (sweep) sweep_folders(folders);
  // Every text is on the device before any name leads to it.
  std::vector<int> held(files.size(), -1);
  auto place_one = [&](std::size_t i) {
    if (!out[i]) out[i] = folder_of[i]->error;
    if (unnamed[i] >= 0) {
      if (out[i]) {
        ::close(unnamed[i]);
      } else {
        out[i] = link_unnamed(unnamed[i], files[i].target.file);
      }
      return;
    }
    if (out[i]) {
      std::error_code ignored;
      fs::remove(temps[i], ignored);
      return;
    }
    out[i] = place_holding(files[i], temps[i], held[i]);
  };
  // A rename over a file not held frees the file it replaces, which the system does in the
  // renaming call and at a cost (about a millisecond each on ext4): side by side, those waits
  // overlap. A name given twice is placed in order, so that the last replacement (or the first
  // create) stands.
  std::unordered_set<std::string> names;
  names.reserve(files.size());
  bool twice = false;
  for (const FileToWrite& file : files) {
    twice = twice || !names.insert(file.target.file.lexically_normal().native()).second;
  }
  if (twice) {
    for (std::size_t i = 0; i < files.size(); ++i) place_one(i);
  } else {
    for_each_index(files.size(), place_one, 16);
  }
  std::erase(held, -1);
  ReplacedFiles::instance().close_later(std::move(held));
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!out[i]) folder_of[i]->placed = true;
  }
  for (auto& [name, f] : folders) {
    if (f.fd >= 0) ::close(f.fd);
    f.fd = -1;
    // Each folder once, with the others of the process (flush_pending_folders).
    if (f.placed) defer_folder_sync(fs::path(name));
  }
  return out;
}

}  // namespace

std::vector<std::error_code> write_files_atomic(std::span<const FileToWrite> files) {
  return write_files(files, nullptr);
}

// The batch's own threads write each text handed over under its temporary name; write() waits
// for them and does the rest with write_files. A few threads: each write is mostly the system's
// work, and a create in a crowded folder waits for the folder's lock. Three keep up with a caller
// that journals its records a stretch at a time (two left it waiting for them at the end).
struct FilesWrittenAhead::State {
  static constexpr std::size_t kWriters = 3;
  struct Entry {
    RewriteTarget target;
    std::string bytes;                       // as handed over: what a thread writes
    std::optional<std::string> later;        // a text given after it (written by write() itself)
    std::optional<std::error_code> written;  // set by a thread
  };
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Entry> entries;  // a deque: the threads' entries stay where they are as more come
  std::deque<std::pair<std::size_t, Entry*>> queue;
  bool closing = false;
  bool failed_to_start = false;
  std::vector<std::thread> writers;
  std::mutex folders_mutex;  // the folders, while the threads run
  WrittenAhead ahead{next_batch_number(), {}, {}};

  // The folder of `target`, opened before any of its files is written.
  BatchFolder& folder_of(const fs::path& target) {
    std::lock_guard guard(folders_mutex);
    const std::string folder = target.parent_path().native();
    auto [place, fresh] = ahead.folders.try_emplace(folder);
    if (fresh) open_batch_folder(folder, place->second);
    return place->second;
  }

  void write_queued() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return closing || !queue.empty(); });
      if (queue.empty()) return;
      const auto [at, entry] = queue.front();
      queue.pop_front();
      lock.unlock();
      const fs::path& target = entry->target.file;
      std::error_code ec = folder_of(target).error;
      if (!ec) {
        std::optional<KeptStatus> keep;
        if (entry->target.identity) {
          keep = KeptStatus{entry->target.mode, entry->target.uid, entry->target.gid};
        }
        ec = write_temp(batch_temp(target, ahead.batch, at), entry->bytes, keep, false);
      }
      entry->written = ec;
      std::string().swap(entry->bytes);  // on its way to the device: not needed again
      lock.lock();
    }
  }

  // Ends the threads once they have written everything handed over.
  void finish_threads() {
    {
      std::lock_guard guard(mutex);
      closing = true;
    }
    wake.notify_all();
    for (std::thread& writer : writers) writer.join();
    writers.clear();
  }
};

FilesWrittenAhead::FilesWrittenAhead() : state_(std::make_unique<State>()) {}

FilesWrittenAhead::~FilesWrittenAhead() {
  state_->finish_threads();
  for (std::size_t i = 0; i < state_->entries.size(); ++i) {
    if (state_->entries[i].written) {
      std::error_code ignored;
      fs::remove(batch_temp(state_->entries[i].target.file, state_->ahead.batch, i), ignored);
    }
  }
  for (auto& [name, f] : state_->ahead.folders) {
    if (f.fd >= 0) ::close(f.fd);
  }
}

std::size_t FilesWrittenAhead::add(RewriteTarget target, std::string bytes) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  const std::size_t at = s.entries.size();
  State::Entry& entry = s.entries.emplace_back();
  entry.target = std::move(target);
  entry.bytes = std::move(bytes);
  if (s.failed_to_start) return at;  // written by write() then
  s.queue.emplace_back(at, &entry);
  if (s.writers.size() < State::kWriters) {
    try {
      s.writers.emplace_back([&s] { s.write_queued(); });
    } catch (const std::system_error&) {
      // No thread to be had: those running write the rest, or write() does.
      if (s.writers.empty()) {
        s.failed_to_start = true;
        s.queue.clear();
        return at;
      }
    }
  }
  lock.unlock();
  s.wake.notify_one();
  return at;
}

void FilesWrittenAhead::change(std::size_t at, std::string bytes) {
  std::lock_guard guard(state_->mutex);
  state_->entries[at].later = std::move(bytes);
}

std::size_t FilesWrittenAhead::size() const {
  std::lock_guard guard(state_->mutex);
  return state_->entries.size();
}

std::vector<std::error_code> FilesWrittenAhead::write() {
  State& s = *state_;
  s.finish_threads();
  std::vector<FileToWrite> files;
  files.reserve(s.entries.size());
  s.ahead.written.assign(s.entries.size(), std::nullopt);
  for (std::size_t i = 0; i < s.entries.size(); ++i) {
    State::Entry& entry = s.entries[i];
    // A text changed after it was written ahead is written again under the same temporary name.
    files.push_back({entry.target, entry.later ? std::string_view(*entry.later) : entry.bytes});
    if (!entry.later) s.ahead.written[i] = entry.written;
  }
  std::vector<std::error_code> out = write_files(files, &s.ahead);
  files.clear();
  // Every temporary name is placed or removed by now (and every folder closed): the batch starts
  // over empty, with nothing left for its end to remove.
  s.entries.clear();
  s.ahead.folders.clear();
  state_ = std::make_unique<State>();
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

std::expected<void, std::error_code> place_staged_file(const fs::path& staged,
                                                       const fs::path& target) {
  if (auto moved = rename_no_replace(staged, target); !moved) return moved;
  defer_folder_sync(target.parent_path());
  return {};
}

}  // namespace brisol::platform
