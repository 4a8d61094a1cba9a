/*
 * Combines a count of holders inside the process with a lock on the file against other processes.
 * take_run_lock asks the count first and goes to the file only when this process holds nothing;
 * each RunLock gives its count back when it ends.
 */
#include "vault/run_lock.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/file_lock.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "vault/held_locks.hpp"
#include "vault/vault.hpp"

namespace brisol::vault {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kRetry{50};

// Never destroyed: a lock may end during static teardown.
HeldLocks& held() {
  static HeldLocks& h = *new HeldLocks;
  return h;
}

}  // namespace

// A moved-from string need not be empty, so the exchange clears it; the destructor then skips the
// old object and leaves once.
RunLock::RunLock(RunLock&& other) noexcept : key_(std::exchange(other.key_, std::string())) {}

RunLock::~RunLock() {
  if (key_.empty()) return;
  held().leave(key_);
}

std::expected<RunLock, RunLockError> take_run_lock(const fs::path& vault,
                                                   std::chrono::milliseconds wait) {
  const fs::path path = vault / "state" / kRunLockFile;
  std::string key = platform::path_utf8(path);
  // Must come before the file is tried, since a second open reports Busy even within the holding
  // process.
  if (held().enter(key)) return RunLock(std::move(key));
  if (std::error_code ec = platform::make_folders(path.parent_path())) {
    return std::unexpected(RunLockError{
        false, fmt::format("io: {}: {}", path_display_text(path.parent_path()), ec.message())});
  }
  // A wait of 120 ms gives 120 / 50 + 1 = 3 attempts with two sleeps between them; zero gives one
  // attempt.
  const auto attempts = std::max<std::int64_t>(1, wait / kRetry + 1);
  for (std::int64_t attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kRetry);
    auto file = platform::try_lock_file(path);
    if (file) {
      held().adopt(key, std::move(*file));
      return RunLock(std::move(key));
    }
    if (file.error().kind != platform::LockFailureKind::Busy) {
      return std::unexpected(RunLockError{
          false, fmt::format("io: {}: {}", path_display_text(path), file.error().error.message())});
    }
  }
  return std::unexpected(RunLockError{true, std::string(kRunLockBusy)});
}

}  // namespace brisol::vault
