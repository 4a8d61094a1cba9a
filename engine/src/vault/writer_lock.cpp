#include "vault/writer_lock.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "platform/file_identity.hpp"
#include "platform/file_lock.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "vault/held_locks.hpp"
#include "vault/vault.hpp"

namespace brisol::vault {
namespace {

namespace fs = std::filesystem;

// Never destroyed: a lock may end during static teardown.
HeldLocks& held() {
  static HeldLocks& h = *new HeldLocks;
  return h;
}

}  // namespace

NoteWriterLock::NoteWriterLock(NoteWriterLock&& other) noexcept
    : key_(std::exchange(other.key_, std::string())) {}

NoteWriterLock::~NoteWriterLock() {
  if (key_.empty()) return;
  held().leave(key_);
}

bool NoteWriterLock::holds_for(const fs::path& vault) const {
  if (key_.empty()) return false;
  const fs::path path = vault / "state" / kWriterLockFile;
  if (platform::path_utf8(path) == key_) return true;
  // Another spelling of the same vault ("v", "./v/", its full path) leads to the same file. A
  // lock file whose identity cannot be told is not known to be this one: the write waits.
  const auto mine = platform::file_identity(platform::path_from_utf8(key_));
  const auto theirs = platform::file_identity(path);
  return mine.is_there() && theirs.is_there() && mine.value() == theirs.value();
}

std::expected<NoteWriterLock, WriteError> lock_note_writer(const fs::path& vault) {
  const fs::path path = vault / "state" / kWriterLockFile;
  std::string key = platform::path_utf8(path);
  if (held().enter(key)) return NoteWriterLock(std::move(key));
  // Waiting happens outside the holders' mutex; the engine writes from one thread only.
  auto file = platform::lock_file_waiting(path);
  // Every take of the lock but the first opens the file straight away; state/ is seen to only
  // when that fails (missing, or not a folder), and then reported as before.
  if (!file) {
    std::error_code ec = platform::make_folders(path.parent_path());
    if (ec) {
      return std::unexpected(WriteError::failed(
          fmt::format("io: {}: {}", path_display_text(path.parent_path()), ec.message())));
    }
    file = platform::lock_file_waiting(path);
  }
  if (!file) {
    return std::unexpected(WriteError::failed(
        fmt::format("io: {}: {}", path_display_text(path), file.error().error.message())));
  }
  held().adopt(key, std::move(*file));
  return NoteWriterLock(std::move(key));
}

}  // namespace brisol::vault
