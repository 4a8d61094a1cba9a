#include "notes/held_writes.hpp"

#include <algorithm>

#include "notes/left_files.hpp"
#include "notes/unfinished_writes.hpp"
#include "platform/file_system.hpp"
#include "platform/host_system.hpp"
#include "platform/path_text.hpp"
#include "vault/name_case.hpp"
#include "vault/writer_lock.hpp"

namespace brisol::notes {

namespace fs = std::filesystem;

bool NoteNameOrder::operator()(std::string_view a, std::string_view b) const {
  if (!platform::names_ignore_case()) return a < b;
  return vault::name_case_key(a) < vault::name_case_key(b);
}

std::optional<std::string> HeldWrites::held_by(std::string_view rel) const {
  if (!unknown.empty()) return unknown;
  if (auto found = notes.find(rel); found != notes.end()) return found->second;
  return std::nullopt;
}

HeldWrites held_writes(const fs::path& vault) {
  HeldWrites held;
  // Most runs find nothing, and take no lock for it.
  if (!has_unfinished_writes(vault)) return held;
  // Looked at under the writer lock: every writer removes its own copy before it lets the lock
  // go, so a write another process is making just now is never taken for one left unfinished.
  auto lock = vault::lock_note_writer(vault);
  if (!lock) {
    held.unknown = "state/" + std::string(vault::kWriterLockFile);
    return held;
  }
  bool unlisted = false;
  std::vector<recovery::LeftFile> left = recovery::left_files(vault, nullptr, &unlisted);
  if (unlisted) {
    held.unknown = "state";
    return held;
  }
  std::size_t groups = 0;
  for (std::size_t i = 0; i < left.size(); ++i) {
    std::vector<recovery::CopiedRecord> own;
    const std::string copy = recovery::state_text(left[i].file);
    if (recovery::read_left_file(left[i], i, groups, own)) {
      held.unknown = copy;
      return held;
    }
    std::vector<std::string> names = left[i].staged;
    for (const recovery::CopiedRecord& copied : own) recovery::named_notes(copied, names);
    for (std::string& name : names) held.notes.try_emplace(std::move(name), copy);
  }
  return held;
}

bool has_unfinished_writes(const fs::path& vault) {
  // A state/ that cannot be listed may hold some: the roll-forward looks and says so.
  const auto listed = platform::list_folder(vault / "state");
  if (!listed.is_there()) return listed.cannot_tell();
  return std::ranges::any_of(listed.value(), [&](const platform::FolderEntry& entry) {
    return recovery::pid_of(entry.name) &&
           !is_live_unfinished_writes(vault / "state" / platform::path_from_utf8(entry.name));
  });
}

}  // namespace brisol::notes
