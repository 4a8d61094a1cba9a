#include "store/writer_lock.hpp"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/file_lock.hpp"
#include "platform/path_text.hpp"
#include "store/vault.hpp"

namespace brisol::inline store {
namespace {

namespace fs = std::filesystem;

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

NoteWriterLock::NoteWriterLock(NoteWriterLock&& other) noexcept
    : key_(std::exchange(other.key_, std::string())) {}

NoteWriterLock::~NoteWriterLock() {
  if (key_.empty()) return;
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  auto found = r.held.find(key_);
  if (found != r.held.end() && --found->second.depth == 0) r.held.erase(found);
}

std::expected<NoteWriterLock, WriteError> lock_note_writer(const fs::path& vault) {
  const fs::path path = vault / "state" / kWriterLockFile;
  std::string key = platform::path_utf8(path);
  Registry& r = registry();
  {
    std::lock_guard guard(r.mutex);
    if (auto found = r.held.find(key); found != r.held.end()) {
      ++found->second.depth;
      return NoteWriterLock(std::move(key));
    }
  }
  // Waiting happens outside the registry's mutex; the engine writes from one thread only.
  auto file = platform::lock_file_waiting(path);
  // Every take of the lock but the first opens the file straight away; state/ is seen to only
  // when that fails (missing, or not a folder), and then reported as before.
  if (!file) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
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
  std::lock_guard guard(r.mutex);
  r.held.insert_or_assign(key, Held{std::move(*file), 1});
  return NoteWriterLock(std::move(key));
}

bool note_writer_lock_held() {
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  return !r.held.empty();
}

}  // namespace brisol::inline store
