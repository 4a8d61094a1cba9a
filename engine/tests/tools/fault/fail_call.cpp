// A library preloaded into the engine for the fault-injection tests (never linked into it): it
// counts the calls the engine makes on files and folders under one folder and makes one of them
// fail, as a failing or full disk would.
//   BRISOL_FAULT_ROOT   the folder whose files count (the vault), an absolute path
//   BRISOL_FAULT_AT     the number of the call to fail (1 is the first); 0 or unset fails none
//                       "n,m,..." fails the m-th call too, and each one listed after it (a
//                       failure, then the failures of what handles it), up to 16 in all
//   BRISOL_FAULT_PATHS  when set, only the calls whose path holds this text count (the copies of
//                       unfinished writes, "/state/.unfinished-", say): the calls of threads
//                       that read the notes meanwhile then shift no number
//   BRISOL_FAULT_ERRNO  the error it fails with: EIO (the default) or ENOSPC
//   BRISOL_FAULT_LOG    a file that gets, at exit, the count of calls made and one line per call
//                       ("{n} {call} {path}"), so the test knows how many there are to fail
//   BRISOL_FAULT_KINDS  which kinds of call count, by name, comma-separated ("all": every one):
//                         open      open, open64, openat, openat64, creat, fopen, fopen64
//                         write     write, pwrite, pwrite64, writev, pwritev, ftruncate,
//                                   truncate, fallocate, posix_fallocate
//                         flush     fsync, fdatasync, syncfs, sync_file_range
//                         rename    rename, renameat, renameat2
//                         link      link, linkat, symlink, symlinkat
//                         remove    unlink, unlinkat, remove, rmdir
//                         mkdir     mkdir, mkdirat
//                         list      opendir, fdopendir, readdir, readdir64 (a failing readdir
//                                   returns NULL with errno set, as a failed getdents64 does)
//                         stat      stat, stat64, lstat, lstat64, fstat, fstat64, fstatat,
//                                   fstatat64, statx (fstatat is the newfstatat system call)
//                         read      read, pread, pread64, readv, preadv, preadv64, fread,
//                                   lseek, lseek64
//                         access    access, faccessat, euidaccess, eaccess
//                         readlink  readlink, readlinkat, realpath, canonicalize_file_name
//                         lock      flock, lockf
//                         close     close, closedir (the file is closed all the same, as Linux
//                                   does when a close reports an error)
//                         meta      chmod, fchmod, fchmodat, fchown, utimensat, futimens
//                       A call on an open file (fstat, read, readdir...) counts when the file it
//                       has open is under the root.
//   BRISOL_FAULT_KILL   "1": the process kills itself (SIGKILL) at that call instead of failing it,
//                       before making it, as a sudden death would (no log is written then)
//   BRISOL_FAULT_LISTINGS  "1": with BRISOL_FAULT_KINDS unset, the opening of a folder to list it
//                       (opendir) counts too
// Unset, BRISOL_FAULT_KINDS counts open, write, flush, rename, link, remove and mkdir (and opendir
// under BRISOL_FAULT_LISTINGS), so the numbers tests have written down stay what they were.
// Only the process started with the variables counts: a child it starts inherits nothing.
// Every call not failed ends in a tail call of the C library's own (the library is built with
// sibling calls on): it leaves no frame of its own, so a thread sanitizer's report on a system
// library's call still names that library as the caller, and its suppression still applies, while
// a report on the engine's own call still names the engine. check_tail_calls.py (a test) holds
// every call to that.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum Kind : unsigned {
  kOpen = 1u << 0,
  kWrite = 1u << 1,
  kFlush = 1u << 2,
  kRename = 1u << 3,
  kLink = 1u << 4,
  kRemove = 1u << 5,
  kMkdir = 1u << 6,
  kList = 1u << 7,
  kStat = 1u << 8,
  kRead = 1u << 9,
  kAccess = 1u << 10,
  kReadlink = 1u << 11,
  kLock = 1u << 12,
  kMeta = 1u << 13,
  // The opening of a folder alone, as BRISOL_FAULT_LISTINGS has always counted it.
  kOpendirOnly = 1u << 14,
  kClose = 1u << 15,
};

struct KindName {
  const char* name;
  unsigned bit;
};
constexpr KindName kKindNames[] = {
    {"open", kOpen}, {"write", kWrite},   {"flush", kFlush},   {"rename", kRename},
    {"link", kLink}, {"remove", kRemove}, {"mkdir", kMkdir},   {"list", kList},
    {"stat", kStat}, {"read", kRead},     {"access", kAccess}, {"readlink", kReadlink},
    {"lock", kLock}, {"meta", kMeta},     {"close", kClose},
};
constexpr unsigned kAll = ((kMeta << 1) - 1) | kClose;
constexpr unsigned kDefault = kOpen | kWrite | kFlush | kRename | kLink | kRemove | kMkdir;

char root[PATH_MAX];
size_t root_len;
char paths_holding[PATH_MAX];  // BRISOL_FAULT_PATHS; empty: every path under the root
long fail_at;
// The calls listed after the first, in the order given; 0 ends the list.
long fail_also_at[16];
int fail_errno = EIO;
int kill_at_fault;
char log_path[PATH_MAX];
pid_t owner;
unsigned kinds = kDefault;
long calls;
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
int in_shim;  // per process: the shim's own calls (the log) do not count

// The calls seen, kept for the log written at exit.
char* trace;
size_t trace_len, trace_cap;

// Every call this library stands in for, the C library's own of each resolved once when the
// library is loaded, before the engine starts a thread. A lookup at the time of a call waits on
// the loader's lock: a thread sanitizer making a report reads files through these calls while it
// holds its own lock, and when the main thread was in a dlopen (libcurl's) that waited on the
// sanitizer, neither went on.
// clang-format off
#define REAL_CALLS(X)                                                                          \
  X(open) X(open64) X(openat) X(openat64) X(creat) X(fopen) X(fopen64)                         \
  X(write) X(pwrite) X(pwrite64) X(writev) X(pwritev) X(ftruncate) X(truncate) X(fallocate)    \
  X(posix_fallocate) X(fsync) X(fdatasync) X(syncfs) X(sync_file_range)                        \
  X(rename) X(renameat) X(renameat2) X(link) X(linkat) X(symlink) X(symlinkat)                 \
  X(unlink) X(unlinkat) X(remove) X(rmdir) X(mkdir) X(mkdirat)                                 \
  X(opendir) X(fdopendir) X(readdir) X(readdir64)                                              \
  X(stat) X(stat64) X(lstat) X(lstat64) X(fstat) X(fstat64) X(fstatat) X(fstatat64) X(statx)   \
  X(read) X(pread) X(pread64) X(readv) X(preadv) X(preadv64) X(fread) X(lseek) X(lseek64)      \
  X(access) X(faccessat) X(euidaccess) X(eaccess)                                              \
  X(readlink) X(readlinkat) X(realpath) X(canonicalize_file_name)                              \
  X(flock) X(lockf) X(close) X(closedir)                                                       \
  X(chmod) X(fchmod) X(fchmodat) X(fchown) X(utimensat) X(futimens)
// clang-format on

#define DECLARE_REAL(name) decltype(&name) real_##name;
REAL_CALLS(DECLARE_REAL)

void resolve_real_calls() {
#define RESOLVE_REAL(name) real_##name = reinterpret_cast<decltype(&name)>(dlsym(RTLD_NEXT, #name));
  REAL_CALLS(RESOLVE_REAL)
}

// Ahead of the constructor below, which already makes calls of its own.
__attribute__((constructor(101))) void resolve_on_load() { resolve_real_calls(); }

// A call made before this library's constructors ran (another preloaded library's constructor
// opening its settings) resolves them itself: the process has no other thread yet.
#define REAL(name) \
  if (real_##name == nullptr) resolve_real_calls()

// The shim's own look at a link (/proc/self/fd/N) is the C library's, never counted.
ssize_t own_readlink(const char* path, char* out, size_t size) {
  REAL(readlink);
  return real_readlink(path, out, size);
}

void write_log() {
  if (log_path[0] == '\0' || getpid() != owner) return;
  REAL(fopen);
  in_shim = 1;
  FILE* out = real_fopen(log_path, "w");
  if (out != NULL) {
    fprintf(out, "calls %ld\n", calls);
    if (trace != NULL) fwrite(trace, 1, trace_len, out);
    fclose(out);
  }
}

unsigned parse_kinds(const char* text) {
  unsigned out = 0;
  const char* at = text;
  while (*at != '\0') {
    const char* end = strchr(at, ',');
    const size_t n = end != NULL ? (size_t)(end - at) : strlen(at);
    if (n == 3 && strncmp(at, "all", 3) == 0) out |= kAll;
    for (const KindName& k : kKindNames) {
      if (strlen(k.name) == n && strncmp(at, k.name, n) == 0) out |= k.bit;
    }
    if (end == NULL) break;
    at = end + 1;
  }
  return out;
}

__attribute__((constructor)) void start() {
  const char* r = getenv("BRISOL_FAULT_ROOT");
  if (r == NULL || r[0] != '/') return;
  if (realpath(r, root) == NULL) snprintf(root, sizeof root, "%s", r);
  const char* holding = getenv("BRISOL_FAULT_PATHS");
  if (holding != NULL) snprintf(paths_holding, sizeof paths_holding, "%s", holding);
  const char* at = getenv("BRISOL_FAULT_AT");
  char* rest = NULL;
  fail_at = at != NULL ? strtol(at, &rest, 10) : 0;
  for (int i = 0; i < 15 && rest != NULL && *rest == ','; ++i) {
    fail_also_at[i] = strtol(rest + 1, &rest, 10);
  }
  const char* e = getenv("BRISOL_FAULT_ERRNO");
  if (e != NULL && strcmp(e, "ENOSPC") == 0) fail_errno = ENOSPC;
  const char* l = getenv("BRISOL_FAULT_LOG");
  if (l != NULL) snprintf(log_path, sizeof log_path, "%s", l);
  const char* dies = getenv("BRISOL_FAULT_KILL");
  kill_at_fault = dies != NULL && strcmp(dies, "1") == 0;
  const char* k = getenv("BRISOL_FAULT_KINDS");
  if (k != NULL) {
    kinds = parse_kinds(k);
  } else {
    const char* listings = getenv("BRISOL_FAULT_LISTINGS");
    if (listings != NULL && strcmp(listings, "1") == 0) kinds |= kOpendirOnly;
  }
  owner = getpid();
  // A child (a helper the engine starts) is not the process under test.
  unsetenv("BRISOL_FAULT_ROOT");
  unsetenv("LD_PRELOAD");
  atexit(write_log);
  root_len = strlen(root);  // last: from here on the calls count
}

int under_root(const char* path) {
  return root_len > 0 && strncmp(path, root, root_len) == 0 &&
         (path[root_len] == '/' || path[root_len] == '\0');
}

// Room for a folder's path, a slash and a path relative to it.
constexpr size_t kJoined = 2 * PATH_MAX + 2;

int fd_path(int fd, char* out) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = own_readlink(link, out, PATH_MAX - 1);
  if (n < 0) return 0;
  out[n] = '\0';
  return 1;
}

// The absolute path `path` names relative to `dirfd`, lexically (the file may not exist yet); an
// empty path is the folder or file `dirfd` has open (AT_EMPTY_PATH).
int resolve(int dirfd, const char* path, char* out) {
  if (path == NULL) return 0;
  if (path[0] == '/') {
    snprintf(out, kJoined, "%s", path);
    return 1;
  }
  char base[PATH_MAX];
  if (dirfd == AT_FDCWD) {
    if (getcwd(base, sizeof base) == NULL) return 0;
  } else if (!fd_path(dirfd, base)) {
    return 0;
  }
  if (path[0] == '\0') {
    snprintf(out, kJoined, "%s", base);
  } else {
    snprintf(out, kJoined, "%s/%s", base, path);
  }
  return 1;
}

void note(long n, const char* call, const char* path) {
  if (log_path[0] == '\0') return;
  const size_t need = strlen(call) + strlen(path) + 32;
  if (trace_len + need > trace_cap) {
    size_t cap = trace_cap == 0 ? 4096 : trace_cap * 2;
    while (cap < trace_len + need) cap *= 2;
    char* grown = static_cast<char*>(realloc(trace, cap));
    if (grown == NULL) return;
    trace = grown;
    trace_cap = cap;
  }
  trace_len += (size_t)snprintf(trace + trace_len, need, "%ld %s %s\n", n, call, path);
}

int counting(unsigned kind) {
  return root_len > 0 && (kinds & kind) != 0 && !in_shim && getpid() == owner;
}

// Whether this call (on `path`, absolute) is to fail: it is counted when it touches the root.
int should_fail(const char* call, const char* path) {
  if (!under_root(path) || (paths_holding[0] != '\0' && strstr(path, paths_holding) == NULL)) {
    return 0;
  }
  pthread_mutex_lock(&lock);
  const long n = ++calls;
  note(n, call, path);
  pthread_mutex_unlock(&lock);
  if (n == fail_at && kill_at_fault) kill(getpid(), SIGKILL);
  if (n == fail_at) return 1;
  for (int i = 0; i < 16 && fail_also_at[i] != 0; ++i) {
    if (n == fail_also_at[i]) return 1;
  }
  return 0;
}

int fails_at(unsigned kind, int dirfd, const char* call, const char* path) {
  if (!counting(kind)) return 0;
  char abs[kJoined];
  return resolve(dirfd, path, abs) && should_fail(call, abs);
}

int fails_fd(unsigned kind, const char* call, int fd) {
  if (!counting(kind)) return 0;
  char abs[PATH_MAX];
  return fd_path(fd, abs) && should_fail(call, abs);
}

// Each call below is the C library's, failed first when its turn has come: one that names a file
// (by `dirfd` and `path`), one that works on an open file (`fd`), and the opens, whose mode is
// there only when a file may be made.
#define NAMING_CALL(kind, type, name, params, dirfd, path, failed, args) \
  type name params {                                                     \
    REAL(name);                                                          \
    if (fails_at(kind, dirfd, #name, path)) {                            \
      errno = fail_errno;                                                \
      return failed;                                                     \
    }                                                                    \
    return real_##name args;                                             \
  }

#define FILE_CALL(kind, type, name, params, args) \
  type name params {                              \
    REAL(name);                                   \
    if (fails_fd(kind, #name, fd)) {              \
      errno = fail_errno;                         \
      return -1;                                  \
    }                                             \
    return real_##name args;                      \
  }

// The opens take a mode only when they may make a file. Each is defined here with the mode as a
// plain third argument, under the C library's name (the mode is then whatever the register held,
// which an open that makes no file never reads): a function of variable arguments cannot end in a
// tail call.
#define OPEN_CALL(name, params, dirfd, args)   \
  int name##_with_mode params __asm__(#name);  \
  int name##_with_mode params {                \
    REAL(name);                                \
    if (fails_at(kOpen, dirfd, #name, path)) { \
      errno = fail_errno;                      \
      return -1;                               \
    }                                          \
    return real_##name args;                   \
  }

// A look by `dirfd` and `path` that may name `dirfd`'s own file (AT_EMPTY_PATH).
#define AT_LOOK(kind, type, name, params, args) \
  type name params {                            \
    REAL(name);                                 \
    if (fails_at(kind, dirfd, #name, path)) {   \
      errno = fail_errno;                       \
      return -1;                                \
    }                                           \
    return real_##name args;                    \
  }

}  // namespace

extern "C" {

OPEN_CALL(open, (const char* path, int flags, mode_t mode), AT_FDCWD, (path, flags, mode))
OPEN_CALL(open64, (const char* path, int flags, mode_t mode), AT_FDCWD, (path, flags, mode))
OPEN_CALL(openat, (int dirfd, const char* path, int flags, mode_t mode), dirfd,
          (dirfd, path, flags, mode))
OPEN_CALL(openat64, (int dirfd, const char* path, int flags, mode_t mode), dirfd,
          (dirfd, path, flags, mode))
NAMING_CALL(kOpen, int, creat, (const char* path, mode_t mode), AT_FDCWD, path, -1, (path, mode))
NAMING_CALL(kOpen, FILE*, fopen, (const char* path, const char* how), AT_FDCWD, path, nullptr,
            (path, how))
NAMING_CALL(kOpen, FILE*, fopen64, (const char* path, const char* how), AT_FDCWD, path, nullptr,
            (path, how))
// A rename or link fails on the name it makes.
NAMING_CALL(kRename, int, rename, (const char* from, const char* to), AT_FDCWD, to, -1, (from, to))
NAMING_CALL(kRename, int, renameat, (int fromfd, const char* from, int tofd, const char* to), tofd,
            to, -1, (fromfd, from, tofd, to))
NAMING_CALL(kRename, int, renameat2,
            (int fromfd, const char* from, int tofd, const char* to, unsigned int flags), tofd, to,
            -1, (fromfd, from, tofd, to, flags))
NAMING_CALL(kLink, int, link, (const char* from, const char* to), AT_FDCWD, to, -1, (from, to))
NAMING_CALL(kLink, int, linkat, (int fromfd, const char* from, int tofd, const char* to, int flags),
            tofd, to, -1, (fromfd, from, tofd, to, flags))
NAMING_CALL(kLink, int, symlink, (const char* from, const char* to), AT_FDCWD, to, -1, (from, to))
NAMING_CALL(kLink, int, symlinkat, (const char* from, int tofd, const char* to), tofd, to, -1,
            (from, tofd, to))
NAMING_CALL(kRemove, int, unlink, (const char* path), AT_FDCWD, path, -1, (path))
NAMING_CALL(kRemove, int, unlinkat, (int dirfd, const char* path, int flags), dirfd, path, -1,
            (dirfd, path, flags))
NAMING_CALL(kRemove, int, remove, (const char* path), AT_FDCWD, path, -1, (path))
NAMING_CALL(kRemove, int, rmdir, (const char* path), AT_FDCWD, path, -1, (path))
NAMING_CALL(kMkdir, int, mkdir, (const char* path, mode_t mode), AT_FDCWD, path, -1, (path, mode))
NAMING_CALL(kMkdir, int, mkdirat, (int dirfd, const char* path, mode_t mode), dirfd, path, -1,
            (dirfd, path, mode))

// Listings: the folder's opening and each step through it.
NAMING_CALL(kList | kOpendirOnly, DIR*, opendir, (const char* path), AT_FDCWD, path, nullptr,
            (path))
DIR* fdopendir(int fd) {
  REAL(fdopendir);
  if (fails_fd(kList, "fdopendir", fd)) {
    errno = fail_errno;
    return nullptr;
  }
  return real_fdopendir(fd);
}
#define READDIR_CALL(type, name)              \
  type* name(DIR* dir) {                      \
    REAL(name);                               \
    if (fails_fd(kList, #name, dirfd(dir))) { \
      errno = fail_errno;                     \
      return nullptr;                         \
    }                                         \
    return real_##name(dir);                  \
  }
READDIR_CALL(struct dirent, readdir)
READDIR_CALL(struct dirent64, readdir64)

// Looks.
NAMING_CALL(kStat, int, stat, (const char* path, struct stat* st), AT_FDCWD, path, -1, (path, st))
NAMING_CALL(kStat, int, stat64, (const char* path, struct stat64* st), AT_FDCWD, path, -1,
            (path, st))
NAMING_CALL(kStat, int, lstat, (const char* path, struct stat* st), AT_FDCWD, path, -1, (path, st))
NAMING_CALL(kStat, int, lstat64, (const char* path, struct stat64* st), AT_FDCWD, path, -1,
            (path, st))
FILE_CALL(kStat, int, fstat, (int fd, struct stat* st), (fd, st))
FILE_CALL(kStat, int, fstat64, (int fd, struct stat64* st), (fd, st))
AT_LOOK(kStat, int, fstatat, (int dirfd, const char* path, struct stat* st, int flags),
        (dirfd, path, st, flags))
AT_LOOK(kStat, int, fstatat64, (int dirfd, const char* path, struct stat64* st, int flags),
        (dirfd, path, st, flags))
AT_LOOK(kStat, int, statx,
        (int dirfd, const char* path, int flags, unsigned int mask, struct statx* st),
        (dirfd, path, flags, mask, st))
NAMING_CALL(kAccess, int, access, (const char* path, int how), AT_FDCWD, path, -1, (path, how))
NAMING_CALL(kAccess, int, euidaccess, (const char* path, int how), AT_FDCWD, path, -1, (path, how))
NAMING_CALL(kAccess, int, eaccess, (const char* path, int how), AT_FDCWD, path, -1, (path, how))
AT_LOOK(kAccess, int, faccessat, (int dirfd, const char* path, int how, int flags),
        (dirfd, path, how, flags))
NAMING_CALL(kReadlink, ssize_t, readlink, (const char* path, char* out, size_t size), AT_FDCWD,
            path, -1, (path, out, size))
AT_LOOK(kReadlink, ssize_t, readlinkat, (int dirfd, const char* path, char* out, size_t size),
        (dirfd, path, out, size))
NAMING_CALL(kReadlink, char*, realpath, (const char* path, char* out), AT_FDCWD, path, nullptr,
            (path, out))
NAMING_CALL(kReadlink, char*, canonicalize_file_name, (const char* path), AT_FDCWD, path, nullptr,
            (path))

// Reads.
FILE_CALL(kRead, ssize_t, read, (int fd, void* buf, size_t n), (fd, buf, n))
FILE_CALL(kRead, ssize_t, pread, (int fd, void* buf, size_t n, off_t at), (fd, buf, n, at))
FILE_CALL(kRead, ssize_t, pread64, (int fd, void* buf, size_t n, off64_t at), (fd, buf, n, at))
FILE_CALL(kRead, ssize_t, readv, (int fd, const struct iovec* iov, int count), (fd, iov, count))
FILE_CALL(kRead, ssize_t, preadv, (int fd, const struct iovec* iov, int count, off_t at),
          (fd, iov, count, at))
FILE_CALL(kRead, ssize_t, preadv64, (int fd, const struct iovec* iov, int count, off64_t at),
          (fd, iov, count, at))
FILE_CALL(kRead, off_t, lseek, (int fd, off_t at, int whence), (fd, at, whence))
FILE_CALL(kRead, off64_t, lseek64, (int fd, off64_t at, int whence), (fd, at, whence))
// A stream's read goes to the system inside the C library, past any preloaded read.
size_t fread(void* buf, size_t size, size_t n, FILE* stream) {
  REAL(fread);
  if (stream != NULL && fails_fd(kRead, "fread", fileno(stream))) {
    errno = fail_errno;
    return 0;
  }
  return real_fread(buf, size, n, stream);
}

// Writes and flushes.
FILE_CALL(kWrite, ssize_t, write, (int fd, const void* buf, size_t n), (fd, buf, n))
FILE_CALL(kWrite, ssize_t, pwrite, (int fd, const void* buf, size_t n, off_t at), (fd, buf, n, at))
FILE_CALL(kWrite, ssize_t, pwrite64, (int fd, const void* buf, size_t n, off64_t at),
          (fd, buf, n, at))
FILE_CALL(kWrite, ssize_t, writev, (int fd, const struct iovec* iov, int count), (fd, iov, count))
FILE_CALL(kWrite, ssize_t, pwritev, (int fd, const struct iovec* iov, int count, off_t at),
          (fd, iov, count, at))
FILE_CALL(kWrite, int, ftruncate, (int fd, off_t size), (fd, size))
FILE_CALL(kWrite, int, fallocate, (int fd, int mode, off_t at, off_t n), (fd, mode, at, n))
NAMING_CALL(kWrite, int, truncate, (const char* path, off_t size), AT_FDCWD, path, -1, (path, size))
// posix_fallocate answers its error instead of setting errno.
int posix_fallocate(int fd, off_t at, off_t n) {
  REAL(posix_fallocate);
  if (fails_fd(kWrite, "posix_fallocate", fd)) return fail_errno;
  return real_posix_fallocate(fd, at, n);
}
FILE_CALL(kFlush, int, fsync, (int fd), (fd))
FILE_CALL(kFlush, int, fdatasync, (int fd), (fd))
FILE_CALL(kFlush, int, syncfs, (int fd), (fd))
FILE_CALL(kFlush, int, sync_file_range, (int fd, off64_t at, off64_t n, unsigned int flags),
          (fd, at, n, flags))

// A close that reports an error has closed the file all the same. A close not failed ends in a
// tail call, as every call above does (see the top of the file).
int close(int fd) {
  REAL(close);
  if (!fails_fd(kClose, "close", fd)) return real_close(fd);
  (void)real_close(fd);
  errno = fail_errno;
  return -1;
}
int closedir(DIR* dir) {
  REAL(closedir);
  if (!fails_fd(kClose, "closedir", dirfd(dir))) return real_closedir(dir);
  (void)real_closedir(dir);
  errno = fail_errno;
  return -1;
}

// Locks and the rest of a file's metadata.
FILE_CALL(kLock, int, flock, (int fd, int how), (fd, how))
FILE_CALL(kLock, int, lockf, (int fd, int how, off_t n), (fd, how, n))
NAMING_CALL(kMeta, int, chmod, (const char* path, mode_t mode), AT_FDCWD, path, -1, (path, mode))
FILE_CALL(kMeta, int, fchmod, (int fd, mode_t mode), (fd, mode))
FILE_CALL(kMeta, int, fchown, (int fd, uid_t uid, gid_t gid), (fd, uid, gid))
AT_LOOK(kMeta, int, fchmodat, (int dirfd, const char* path, mode_t mode, int flags),
        (dirfd, path, mode, flags))
AT_LOOK(kMeta, int, utimensat,
        (int dirfd, const char* path, const struct timespec times[2], int flags),
        (dirfd, path, times, flags))
FILE_CALL(kMeta, int, futimens, (int fd, const struct timespec times[2]), (fd, times))

}  // extern "C"
