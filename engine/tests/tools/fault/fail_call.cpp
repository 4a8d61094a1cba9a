// A library preloaded into the engine for the fault-injection test (never linked into it): it counts the
// calls that open, write, flush, rename, link, remove or make files or folders under one folder
// and makes one of them fail, as a failing or full disk would.
//   BRISOL_FAULT_ROOT   the folder whose files count (the vault), an absolute path
//   BRISOL_FAULT_AT     the number of the call to fail (1 is the first); 0 or unset fails none
//   BRISOL_FAULT_ERRNO  the error it fails with: EIO (the default) or ENOSPC
//   BRISOL_FAULT_LOG    a file that gets, at exit, the count of calls made and one line per call
//                       ("{n} {call} {path}"), so the test knows how many there are to fail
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

#define REAL(name)                    \
  static decltype(&name) real_##name; \
  if (real_##name == nullptr) real_##name = reinterpret_cast<decltype(&name)>(dlsym(RTLD_NEXT, #name))

#define FAIL(value) \
  do {               \
    errno = fail_errno; \
    return value;    \
  } while (0)

mode_t mode_of(int flags, va_list ap) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, mode_t) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  REAL(open);
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  if (fails_at(AT_FDCWD, "open", path)) FAIL(-1);
  return real_open(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  REAL(open64);
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  if (fails_at(AT_FDCWD, "open", path)) FAIL(-1);
  return real_open64(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  REAL(openat);
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  if (fails_at(dirfd, "openat", path)) FAIL(-1);
  return real_openat(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  REAL(openat64);
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  if (fails_at(dirfd, "openat", path)) FAIL(-1);
  return real_openat64(dirfd, path, flags, mode);
}

int creat(const char* path, mode_t mode) {
  REAL(creat);
  if (fails_at(AT_FDCWD, "creat", path)) FAIL(-1);
  return real_creat(path, mode);
}

FILE* fopen(const char* path, const char* how) {
  REAL(fopen);
  if (fails_at(AT_FDCWD, "fopen", path)) FAIL(NULL);
  return real_fopen(path, how);
}

FILE* fopen64(const char* path, const char* how) {
  REAL(fopen64);
  if (fails_at(AT_FDCWD, "fopen", path)) FAIL(NULL);
  return real_fopen64(path, how);
}

ssize_t write(int fd, const void* buf, size_t n) {
  REAL(write);
  if (fails_fd("write", fd)) FAIL(-1);
  return real_write(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  REAL(pwrite);
  if (fails_fd("pwrite", fd)) FAIL(-1);
  return real_pwrite(fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t at) {
  REAL(pwrite64);
  if (fails_fd("pwrite", fd)) FAIL(-1);
  return real_pwrite64(fd, buf, n, at);
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
  REAL(writev);
  if (fails_fd("writev", fd)) FAIL(-1);
  return real_writev(fd, iov, count);
}

ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t at) {
  REAL(pwritev);
  if (fails_fd("pwritev", fd)) FAIL(-1);
  return real_pwritev(fd, iov, count, at);
}

int ftruncate(int fd, off_t size) {
  REAL(ftruncate);
  if (fails_fd("ftruncate", fd)) FAIL(-1);
  return real_ftruncate(fd, size);
}

int fsync(int fd) {
  REAL(fsync);
  if (fails_fd("fsync", fd)) FAIL(-1);
  return real_fsync(fd);
}

int fdatasync(int fd) {
  REAL(fdatasync);
  if (fails_fd("fdatasync", fd)) FAIL(-1);
  return real_fdatasync(fd);
}

int syncfs(int fd) {
  REAL(syncfs);
  if (fails_fd("syncfs", fd)) FAIL(-1);
  return real_syncfs(fd);
}

int sync_file_range(int fd, off64_t at, off64_t n, unsigned int flags) {
  REAL(sync_file_range);
  if (fails_fd("sync_file_range", fd)) FAIL(-1);
  return real_sync_file_range(fd, at, n, flags);
}

int rename(const char* from, const char* to) {
  REAL(rename);
  if (fails_at(AT_FDCWD, "rename", to)) FAIL(-1);
  return real_rename(from, to);
}

int renameat(int fromfd, const char* from, int tofd, const char* to) {
  REAL(renameat);
  if (fails_at(tofd, "renameat", to)) FAIL(-1);
  return real_renameat(fromfd, from, tofd, to);
}

int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned int flags) {
  REAL(renameat2);
  if (fails_at(tofd, "renameat2", to)) FAIL(-1);
  return real_renameat2(fromfd, from, tofd, to, flags);
}

int link(const char* from, const char* to) {
  REAL(link);
  if (fails_at(AT_FDCWD, "link", to)) FAIL(-1);
  return real_link(from, to);
}

int linkat(int fromfd, const char* from, int tofd, const char* to, int flags) {
  REAL(linkat);
  if (fails_at(tofd, "linkat", to)) FAIL(-1);
  return real_linkat(fromfd, from, tofd, to, flags);
}

int unlink(const char* path) {
  REAL(unlink);
  if (fails_at(AT_FDCWD, "unlink", path)) FAIL(-1);
  return real_unlink(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
  REAL(unlinkat);
  if (fails_at(dirfd, "unlinkat", path)) FAIL(-1);
  return real_unlinkat(dirfd, path, flags);
}

int remove(const char* path) {
  REAL(remove);
  if (fails_at(AT_FDCWD, "remove", path)) FAIL(-1);
  return real_remove(path);
}

int rmdir(const char* path) {
  REAL(rmdir);
  if (fails_at(AT_FDCWD, "rmdir", path)) FAIL(-1);
  return real_rmdir(path);
}

int mkdir(const char* path, mode_t mode) {
  REAL(mkdir);
  if (fails_at(AT_FDCWD, "mkdir", path)) FAIL(-1);
  return real_mkdir(path, mode);
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
  REAL(mkdirat);
  if (fails_at(dirfd, "mkdirat", path)) FAIL(-1);
  return real_mkdirat(dirfd, path, mode);
}

}  // extern "C"
