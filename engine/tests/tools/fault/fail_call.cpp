// A library preloaded into the engine for the fault-injection test (never linked into it): it counts the
// calls that open, write, flush, rename, link, remove or make files or folders under one folder
// and makes one of them fail, as a failing or full disk would.
//   BRISOL_FAULT_ROOT   the folder whose files count (the vault), an absolute path
//   BRISOL_FAULT_AT     the number of the call to fail (1 is the first); 0 or unset fails none
//   BRISOL_FAULT_ERRNO  the error it fails with: EIO (the default) or ENOSPC
//   BRISOL_FAULT_LOG    a file that gets, at exit, the count of calls made and one line per call
//                       ("{n} {call} {path}"), so the test knows how many there are to fail
//   BRISOL_FAULT_LISTINGS  "1": the opening of a folder to list it (opendir) counts too
// Only the process started with the variables counts: a child it starts inherits nothing.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

char root[PATH_MAX];
size_t root_len;
long fail_at;
int fail_errno = EIO;
char log_path[PATH_MAX];
pid_t owner;
int count_listings;
long calls;
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
int in_shim;  // per process: the shim's own calls (readlink, the log) do not count

// The calls seen, kept for the log written at exit.
char* trace;
size_t trace_len, trace_cap;

void write_log() {
  if (log_path[0] == '\0' || getpid() != owner) return;
  auto* real_fopen = reinterpret_cast<decltype(&fopen)>(dlsym(RTLD_NEXT, "fopen"));
  in_shim = 1;
  FILE* out = real_fopen(log_path, "w");
  if (out != NULL) {
    fprintf(out, "calls %ld\n", calls);
    if (trace != NULL) fwrite(trace, 1, trace_len, out);
    fclose(out);
  }
}

__attribute__((constructor)) void start() {
  const char* r = getenv("BRISOL_FAULT_ROOT");
  if (r == NULL || r[0] != '/') return;
  if (realpath(r, root) == NULL) snprintf(root, sizeof root, "%s", r);
  root_len = strlen(root);
  const char* at = getenv("BRISOL_FAULT_AT");
  fail_at = at != NULL ? strtol(at, NULL, 10) : 0;
  const char* e = getenv("BRISOL_FAULT_ERRNO");
  if (e != NULL && strcmp(e, "ENOSPC") == 0) fail_errno = ENOSPC;
  const char* l = getenv("BRISOL_FAULT_LOG");
  if (l != NULL) snprintf(log_path, sizeof log_path, "%s", l);
  const char* listings = getenv("BRISOL_FAULT_LISTINGS");
  count_listings = listings != NULL && strcmp(listings, "1") == 0;
  owner = getpid();
  // A child (a helper the engine starts) is not the process under test.
  unsetenv("BRISOL_FAULT_ROOT");
  unsetenv("LD_PRELOAD");
  atexit(write_log);
}

int under_root(const char* path) {
  return root_len > 0 && strncmp(path, root, root_len) == 0 &&
         (path[root_len] == '/' || path[root_len] == '\0');
}

// Room for a folder's path, a slash and a path relative to it.
constexpr size_t kJoined = 2 * PATH_MAX + 2;

// The absolute path `path` names relative to `dirfd`, lexically (the file may not exist yet).
int resolve(int dirfd, const char* path, char* out) {
  if (path == NULL) return 0;
  if (path[0] == '/') {
    snprintf(out, kJoined, "%s", path);
    return 1;
  }
  char base[PATH_MAX];
  if (dirfd == AT_FDCWD) {
    if (getcwd(base, sizeof base) == NULL) return 0;
  } else {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    const ssize_t n = readlink(link, base, sizeof base - 1);
    if (n < 0) return 0;
    base[n] = '\0';
  }
  snprintf(out, kJoined, "%s/%s", base, path);
  return 1;
}

int fd_path(int fd, char* out) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, out, PATH_MAX - 1);
  if (n < 0) return 0;
  out[n] = '\0';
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

// Whether this call (on `path`, absolute) is to fail: it is counted when it touches the root.
int should_fail(const char* call, const char* path) {
  if (root_len == 0 || in_shim || getpid() != owner || !under_root(path)) return 0;
  pthread_mutex_lock(&lock);
  const long n = ++calls;
  note(n, call, path);
  pthread_mutex_unlock(&lock);
  return n == fail_at;
}

int fails_at(int dirfd, const char* call, const char* path) {
  if (root_len == 0 || in_shim || getpid() != owner) return 0;
  char abs[kJoined];
  return resolve(dirfd, path, abs) && should_fail(call, abs);
}

int fails_fd(const char* call, int fd) {
  if (root_len == 0 || in_shim || getpid() != owner) return 0;
  char abs[PATH_MAX];
  return fd_path(fd, abs) && should_fail(call, abs);
}

// Each call below is the C library's, failed first when its turn has come: one that names a file
// (by `dirfd` and `path`), one that works on an open file (`fd`), and the opens, whose mode is
// there only when a file may be made.
#define REAL(name) \
  static decltype(&name) real_##name; \
  if (real_##name == nullptr) real_##name = reinterpret_cast<decltype(&name)>(dlsym(RTLD_NEXT, #name))

#define NAMING_CALL(type, name, params, dirfd, path, failed, args) \
  type name params {                                               \
    REAL(name);                                                    \
    if (fails_at(dirfd, #name, path)) {                            \
      errno = fail_errno;                                          \
      return failed;                                               \
    }                                                              \
    return real_##name args;                                       \
  }

#define FILE_CALL(type, name, params, args) \
  type name params {                        \
    REAL(name);                             \
    if (fails_fd(#name, fd)) {              \
      errno = fail_errno;                   \
      return -1;                            \
    }                                       \
    return real_##name args;                \
  }

#define OPEN_CALL(name, params, dirfd, args)                       \
  int name params {                                                \
    REAL(name);                                                    \
    va_list ap;                                                    \
    va_start(ap, flags);                                           \
    const mode_t mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE \
                            ? va_arg(ap, mode_t)                   \
                            : 0;                                   \
    va_end(ap);                                                    \
    if (fails_at(dirfd, #name, path)) {                            \
      errno = fail_errno;                                          \
      return -1;                                                   \
    }                                                              \
    return real_##name args;                                       \
  }

}  // namespace

extern "C" {

OPEN_CALL(open, (const char* path, int flags, ...), AT_FDCWD, (path, flags, mode))
OPEN_CALL(open64, (const char* path, int flags, ...), AT_FDCWD, (path, flags, mode))
OPEN_CALL(openat, (int dirfd, const char* path, int flags, ...), dirfd, (dirfd, path, flags, mode))
OPEN_CALL(openat64, (int dirfd, const char* path, int flags, ...), dirfd,
          (dirfd, path, flags, mode))
NAMING_CALL(int, creat, (const char* path, mode_t mode), AT_FDCWD, path, -1, (path, mode))
NAMING_CALL(FILE*, fopen, (const char* path, const char* how), AT_FDCWD, path, nullptr,
            (path, how))
NAMING_CALL(FILE*, fopen64, (const char* path, const char* how), AT_FDCWD, path, nullptr,
            (path, how))
// A rename or link fails on the name it makes.
NAMING_CALL(int, rename, (const char* from, const char* to), AT_FDCWD, to, -1, (from, to))
NAMING_CALL(int, renameat, (int fromfd, const char* from, int tofd, const char* to), tofd, to, -1,
            (fromfd, from, tofd, to))
NAMING_CALL(int, renameat2,
            (int fromfd, const char* from, int tofd, const char* to, unsigned int flags), tofd,
            to, -1, (fromfd, from, tofd, to, flags))
NAMING_CALL(int, link, (const char* from, const char* to), AT_FDCWD, to, -1, (from, to))
NAMING_CALL(int, linkat, (int fromfd, const char* from, int tofd, const char* to, int flags),
            tofd, to, -1, (fromfd, from, tofd, to, flags))
NAMING_CALL(int, unlink, (const char* path), AT_FDCWD, path, -1, (path))
NAMING_CALL(int, unlinkat, (int dirfd, const char* path, int flags), dirfd, path, -1,
            (dirfd, path, flags))
NAMING_CALL(int, remove, (const char* path), AT_FDCWD, path, -1, (path))
NAMING_CALL(int, rmdir, (const char* path), AT_FDCWD, path, -1, (path))
NAMING_CALL(int, mkdir, (const char* path, mode_t mode), AT_FDCWD, path, -1, (path, mode))
NAMING_CALL(int, mkdirat, (int dirfd, const char* path, mode_t mode), dirfd, path, -1,
            (dirfd, path, mode))
DIR* opendir(const char* path) {
  REAL(opendir);
  if (count_listings && fails_at(AT_FDCWD, "opendir", path)) {
    errno = fail_errno;
    return nullptr;
  }
  return real_opendir(path);
}
FILE_CALL(ssize_t, write, (int fd, const void* buf, size_t n), (fd, buf, n))
FILE_CALL(ssize_t, pwrite, (int fd, const void* buf, size_t n, off_t at), (fd, buf, n, at))
FILE_CALL(ssize_t, pwrite64, (int fd, const void* buf, size_t n, off64_t at), (fd, buf, n, at))
FILE_CALL(ssize_t, writev, (int fd, const struct iovec* iov, int count), (fd, iov, count))
FILE_CALL(ssize_t, pwritev, (int fd, const struct iovec* iov, int count, off_t at),
          (fd, iov, count, at))
FILE_CALL(int, ftruncate, (int fd, off_t size), (fd, size))
FILE_CALL(int, fsync, (int fd), (fd))
FILE_CALL(int, fdatasync, (int fd), (fd))
FILE_CALL(int, syncfs, (int fd), (fd))
FILE_CALL(int, sync_file_range, (int fd, off64_t at, off64_t n, unsigned int flags),
          (fd, at, n, flags))

}  // extern "C"
