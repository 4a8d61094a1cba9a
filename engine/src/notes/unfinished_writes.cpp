#include "notes/unfinished_writes.hpp"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/durable_append.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "vault/vault.hpp"

namespace brisol::notes {
namespace {

namespace fs = std::filesystem;

// The files of this process's writes still in progress: the next run's finishing, when it runs
// in this very process (a test, or a pid reused), must not take them for a dead process's.
struct LiveFiles {
  std::mutex mutex;
  std::set<std::string> names;
};
LiveFiles& live_files() {
  static LiveFiles& live = *new LiveFiles;  // never destroyed: a scope may end at exit
  return live;
}

std::string live_key(const fs::path& file) { return file.lexically_normal().generic_string(); }

// A name longer than this gets a digest in its staged name, so that the name stays within what
// file systems allow.
constexpr std::size_t kLongestStagedName = 200;

}  // namespace

bool is_live_unfinished_writes(const fs::path& file) {
  LiveFiles& live = live_files();
  std::lock_guard guard(live.mutex);
  return live.names.contains(live_key(file));
}

void mark_live_unfinished_writes(const fs::path& file, bool live) {
  LiveFiles& live_set = live_files();
  std::lock_guard guard(live_set.mutex);
  if (live) {
    live_set.names.insert(live_key(file));
  } else {
    live_set.names.erase(live_key(file));
  }
}

fs::path staged_note_path(const fs::path& target, std::int64_t pid) {
  const std::string name = platform::path_utf8(target.filename());
  const std::string staged = name.size() <= kLongestStagedName
                                 ? fmt::format(".{}.staged{}", name, pid)
                                 : fmt::format(".{}.staged{}", sha256_hex(name).substr(0, 16), pid);
  return target.parent_path() / platform::path_from_utf8(staged);
}

}  // namespace brisol::notes
