/*
 * Locks a vault for a run through a file under state/, with nested takes in the same process
 * counted rather than locked again. A take looks the path up in a process-wide registry and raises
 * its depth, or else tries the file lock until the wait runs out. The registry owns the file lock;
 * a RunLock carries only the key that its destructor counts down.
 */
#include "store/run_lock.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/file_lock.hpp"
#include "platform/path_text.hpp"

namespace brisol::inline store {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kRetry{50};

struct Held {
  platform::FileLock file;
  int depth = 0;
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, Held> held;  // by lock file path
};

Registry& registry() {
  static Registry& r = *new Registry;  // never destroyed: a lock may end during static teardown
  return r;
}

}  // namespace

// The emptied source releases nothing when it is destroyed.
RunLock::RunLock(RunLock&& other) noexcept : key_(std::exchange(other.key_, std::string())) {}

RunLock::~RunLock() {
  if (key_.empty()) return;
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  auto found = r.held.find(key_);
  if (found != r.held.end() && --found->second.depth == 0) r.held.erase(found);
}

std::expected<RunLock, std::string> take_run_lock(const fs::path& vault,
                                                  std::chrono::milliseconds wait) {
  const fs::path path = vault / "state" / kRunLockFile;
  std::string key = platform::path_utf8(path);
  Registry& r = registry();
  {
    std::lock_guard guard(r.mutex);
    if (auto found = r.held.find(key); found != r.held.end()) {
      ++found->second.depth;
      return RunLock(std::move(key));
    }
  }
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // An empty key holds no lock, and the run goes on without one.
  if (ec) return RunLock(std::string());
  // A wait of 120 ms gives 120 / 50 + 1 = 3 tries, the first at once; zero still gives one.
  const auto attempts = std::max<std::int64_t>(1, wait / kRetry + 1);
  for (std::int64_t attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kRetry);
    auto file = platform::try_lock_file(path);
    if (file) {
      std::lock_guard guard(r.mutex);
      r.held.insert_or_assign(key, Held{std::move(*file), 1});
      return RunLock(std::move(key));
    }
    if (file.error().kind != platform::LockFailureKind::Busy) return RunLock(std::string());
  }
  return std::unexpected(std::string(kRunLockBusy));
}

}  // namespace brisol::inline store
