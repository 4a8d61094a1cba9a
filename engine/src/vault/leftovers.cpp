#include "vault/leftovers.hpp"

#include <chrono>
#include <system_error>

#include "platform/atomic_file.hpp"
#include "platform/file_kind.hpp"
#include "platform/file_read.hpp"
#include "platform/file_system.hpp"
#include "platform/leftover_files.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "vault/folder_listing.hpp"
#include "vault/leftover_names.hpp"
#include "vault/note_cache.hpp"
#include "vault/run_lock.hpp"
#include "vault/vault.hpp"

namespace brisol::vault {

namespace fs = std::filesystem;

namespace {

// Whether `path` itself is a folder to tidy in; one that cannot be looked at is left for a later
// run.
bool is_folder(const fs::path& path) {
  const platform::KindLook kind = platform::entry_kind_no_follow(path);
  return kind.is_there() && kind.kind() == platform::EntryKind::Directory;
}

// How deep below a note folder the sweep looks: a move may file a note in a subfolder, and a
// later write of it replaces it there.
constexpr int kDeepest = 8;

class Sweep {
 public:
  explicit Sweep(const fs::path& vault) : vault_(vault) {
    const auto now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(platform::now().time_since_epoch());
    old_ns_ = (now - std::chrono::duration_cast<std::chrono::nanoseconds>(kRunLockWait)).count();
  }

  // The names of `rel` (a vault-relative folder) as listed; subfolders are swept too while
  // `depth` allows.
  void folder(const std::string& rel, const std::vector<std::string>& names, bool plain_names,
              int depth) {
    for (const std::string& name : names) {
      const std::string child = rel + "/" + name;
      const fs::path path = vault_ / platform::path_from_utf8(child);
      if (const auto process = leftover_process_id(name, plain_names)) {
        take(child, path, *process);
      } else if (const auto renamed = plain_names ? std::nullopt : case_rename_leftover(name)) {
        put_back(path, *renamed);
      } else if (depth < kDeepest && !name.ends_with(".md") && is_folder(path)) {
        folder(child, list_names_for_tidying(path), false, depth + 1);
      }
    }
  }

  std::vector<std::string> removed;

 private:
  // Whether `path` is a regular file that no running process writes. One that cannot be looked
  // at is not known to be left: it stays for a later run.
  bool left(const fs::path& path, std::int64_t process) const {
    const auto looked = platform::own_regular_file_stamps(path);
    if (!looked.is_there()) return false;
    const platform::FileStamps& stamps = looked.value();
    const bool old = stamps.modified_ns < old_ns_ && stamps.changed_ns < old_ns_;
    return old || !platform::process_running(process);
  }

  // Removes the file at `path` when it is left.
  void take(const std::string& rel, const fs::path& path, std::int64_t process) {
    if (left(path, process) && !platform::remove_entry(path)) removed.push_back(rel);
  }

  // Finishes the case-only rename that left a note at `path`: it takes its new name, unless
  // something holds that name by now (then it stays, hidden but whole, for a hand to sort out).
  void put_back(const fs::path& path, const CaseRenameLeftover& renamed) {
    if (!left(path, renamed.process)) return;
    const fs::path target = path.parent_path() / platform::path_from_utf8(renamed.name);
    forget_note_entry(path);
    forget_note_entry(target);
    (void)platform::rename_no_replace(path, target);
  }

  const fs::path& vault_;
  std::int64_t old_ns_ = 0;
};

}  // namespace

std::vector<std::string> sweep_leftovers(const fs::path& vault) {
  Sweep sweep(vault);
  // The note folders through the run's own listing of them, taken anyway; state/ and config/
  // hold a few files and are listed here (their subfolders, the journal and the run records,
  // are only ever appended to).
  for (const std::string_view folder : NOTE_FOLDERS) {
    sweep.folder(std::string(folder), list_other_names(vault / folder), false, 1);
  }
  for (const std::string_view folder : {std::string_view("state"), std::string_view("config")}) {
    sweep.folder(std::string(folder), list_names_for_tidying(vault / folder), true, kDeepest);
  }
  return std::move(sweep.removed);
}

}  // namespace brisol::vault
