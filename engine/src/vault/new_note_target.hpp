// Where a new note may go: the checks a create makes of its path, with one look at each name of
// a plain path (a batch of thousands of new notes pays for one, not three).
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <string_view>
#include <unordered_set>

#include "vault/vault.hpp"

namespace brisol::vault {

// A path inside the vault that names a note, and whether anything (a dangling link included)
// is there already: a name that cannot be looked at is neither free nor taken.
struct NewNoteTarget {
  std::filesystem::path path;
  platform::Presence presence = platform::Presence::absent();
};

// resolve_inside_vault, then require_note_path (its error names `shown`), then path_presence.
std::expected<NewNoteTarget, TargetError> check_new_note_target(
    const std::filesystem::path& root, const std::filesystem::path& candidate,
    std::string_view shown);

// check_new_note_target for the notes of one batch, each folder looked at once: a folder that is
// plain below the root (folders all the way, no link) is listed once, and a name it did not hold
// is free without another look. A name it held, a folder that is not plain and every other path
// are checked in full, note by note. What changes after the listing is for the caller to see
// under the writer lock (still_plain, then a look at each name).
class NewNoteTargets {
 public:
  explicit NewNoteTargets(std::filesystem::path root) : root_(std::move(root)) {}
  std::expected<NewNoteTarget, TargetError> check(const std::filesystem::path& candidate,
                                                  std::string_view shown);
  // Whether a folder this batch found plain is still a plain folder below the root (looked at
  // again); false for a folder it did not find plain.
  bool still_plain(const std::filesystem::path& folder) const;

 private:
  std::filesystem::path root_;
  // The plain folders met, by path, with the names each held when listed.
  std::map<std::filesystem::path::string_type,
           std::unordered_set<std::filesystem::path::string_type>>
      plain_;
};

}  // namespace brisol::vault
