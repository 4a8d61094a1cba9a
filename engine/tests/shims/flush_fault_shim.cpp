// A test-only library preloaded into the engine by whole-process tests: it makes flushes to the
// device fail for real, as a failing or full disk does. The N-th fsync or fdatasync (counted from
// 1) of a file whose path holds BRISOL_TEST_FAIL_FLUSH fails with EIO without flushing, N being
// BRISOL_TEST_FAIL_FLUSH_NTH (1 when unset; "all" fails every one). The engine itself never reads
// these variables; only this library, which the shipped engine never loads, does.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<long> g_seen{0};

bool should_fail(int fd) {
  const char* part = std::getenv("BRISOL_TEST_FAIL_FLUSH");
  if (part == nullptr || *part == '\0') return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  if (std::strstr(target, part) == nullptr) return false;
  const long seen = ++g_seen;
  const char* nth = std::getenv("BRISOL_TEST_FAIL_FLUSH_NTH");
  if (nth != nullptr && std::strcmp(nth, "all") == 0) return true;
  const long want = nth != nullptr && *nth != '\0' ? std::atol(nth) : 1;
  return seen == want;
}

// The flush `name` of `fd`: failed when it is the one to fail, else the system's own.
int flush_or_fail(const char* name, int fd) {
  if (should_fail(fd)) {
    errno = EIO;
    return -1;
  }
  auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, name));
  return real(fd);
}

}  // namespace

extern "C" int fsync(int fd) { return flush_or_fail("fsync", fd); }
extern "C" int fdatasync(int fd) { return flush_or_fail("fdatasync", fd); }
