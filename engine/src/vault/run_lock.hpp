// The run lock, state/run.lock: the commands that write many notes from outside input (`rank`,
// `ingest`, `coursework`, `judge`) hold it for their whole run, so that two of them never decide
// on the same vault at once (two runs settling one card would create its task twice). It is
// separate from the short writer lock that every note edit takes (a `write` never waits for a
// run) and from state/sync.lock.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brisol::vault {

inline constexpr std::string_view kRunLockFile = "run.lock";
// How long a run waits for the one before it.
inline constexpr std::chrono::milliseconds kRunLockWait = std::chrono::minutes(10);
// What a run that could not get the lock in time fails with.
inline constexpr std::string_view kRunLockBusy = "another run holds the vault (state/run.lock)";

// Why the run lock was not taken: another run held it for the whole wait (the text is
// kRunLockBusy), or state/run.lock could not be opened and locked as a regular file ("io: {}: {}"
// with the path and the system's reason). Either way the run does not go on: a lock that
// cannot be taken never lets two runs in at once.
struct RunLockError {
  bool busy = false;
  std::string text;
};

// Held while alive. Taken again in the same process it only counts up; let go when the outermost
// holder ends (or the process does).
class RunLock {
 public:
  RunLock(RunLock&& other) noexcept;
  RunLock& operator=(RunLock&&) = delete;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  ~RunLock();

 private:
  friend std::expected<RunLock, RunLockError> take_run_lock(const std::filesystem::path& vault,
                                                            std::chrono::milliseconds wait);
  explicit RunLock(std::string key) : key_(std::move(key)) {}
  std::string key_;  // the lock file's path; empty once moved from
};

// Takes the vault's run lock, waiting up to `wait` while another process holds it (measured by
// attempts, so a pinned clock neither stretches nor voids it). Creates state/ and the lock file
// when missing; the file is never written or removed. A lock file that is a folder, a link
// (dangling or not) or anything but a regular file, or that cannot be opened or locked, fails at
// once without waiting.
std::expected<RunLock, RunLockError> take_run_lock(const std::filesystem::path& vault,
                                                   std::chrono::milliseconds wait = kRunLockWait);

}  // namespace brisol::vault
