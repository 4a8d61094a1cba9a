/*
 * Keeps an index of the vault's notes that can be searched by exact path, by path without regard
 * to letter case, and by id. Listing takes its rows from the note table, reads again the files
 * whose row settles nothing, and files each row in three maps. Adding, dropping and moving change
 * these maps together, and they must stay in agreement, since a lookup by path or id asks just one
 * of them. The free functions build on the lookups: one explains why a path cannot be read, the
 * other finds an unused name.
 */
#include "vault/vault_notes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <system_error>

#include "platform/chunked_file.hpp"
#include "platform/file_kind.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "text/note_fields.hpp"
#include "vault/folder_listing.hpp"
#include "vault/free_names.hpp"
#include "vault/ids.hpp"
#include "vault/name_case.hpp"
#include "vault/note.hpp"
#include "vault/note_cache.hpp"
#include "vault/note_table.hpp"
#include "vault/vault.hpp"

namespace brisol::vault {

namespace fs = std::filesystem;

std::expected<VaultNotes, std::string> VaultNotes::list(const fs::path& vault) {
  VaultNotes out;
  // The ids come from the note table where a note's stamps allow, and the table is saved with
  // them: the next sync reads only the notes changed since, not the whole vault again.
  const NoteReadScope reads;
  std::shared_ptr<const std::vector<NoteFactsRow>> rows;
  try {
    rows = list_vault_note_facts(vault);
  } catch (const FolderListingError& error) {
    return std::unexpected(std::string(error.what()));
  }
  // Goes false for a row without content even when the second read below succeeds, because the
  // rows are not updated here and would be saved as they came.
  bool all_read = true;
  for (const NoteFactsRow& row : *rows) {
    std::string id = row.facts.id;
    if (id.empty() && !row.facts.readable) {
      // Not read, its read failed, or it did not read as a note: read again now. A note that
      // still cannot be read, or read as a note, may carry any id.
      if (!row.facts.content) all_read = false;
      auto read = platform::read_whole_file_within(*row.path, kNoteSizeLimit);
      if (read) {
        const std::string text = normalize_newlines(read->bytes);
        auto note = parse_note(text);
        // A note that passes both checks but has no valid id is not reported as unreadable; it
        // just keeps an empty id.
        if (!note) {
          out.unreadable_.push_back(
              {row.rel, fmt::format("its frontmatter does not read ({})", note.error().display()),
               UnreadableNote::Kind::kNotANote});
        } else if (!text.starts_with("---")) {
          out.unreadable_.push_back(
              {row.rel, "it does not begin with a frontmatter", UnreadableNote::Kind::kNotANote});
        } else if (auto text_id = get_field_text(note->frontmatter, "id");
                   text_id && is_note_id(*text_id)) {
          id = std::move(*text_id);
        }
      } else {
        // What is left after these tests, such as denied permission, becomes kNotRead.
        // invalid_argument means a special file only once the file was opened; from a failed open
        // it ends in that last branch too.
        const std::error_code code = read.error().code;
        if (code == std::errc::file_too_large) {
          out.unreadable_.push_back(
              {row.rel, "too large to read", UnreadableNote::Kind::kNotANote});
        } else if (read.error().opened && code == std::errc::invalid_argument) {
          out.unreadable_.push_back(
              {row.rel, "not a file a note is read from", UnreadableNote::Kind::kNotANote});
        } else if (code != std::errc::no_such_file_or_directory &&
                   code != std::errc::is_a_directory) {
          // Gone since the listing, or a folder: neither holds an id.
          out.unreadable_.push_back({row.rel, code.message(), UnreadableNote::Kind::kNotRead});
        }
      }
    }
    // Unreadable and vanished entries are added too, with an empty id, so that their names count
    // as taken.
    out.added(row.rel, id);
  }
  // A failed read is not kept as a note that does not load.
  if (all_read) save_note_table(vault, *rows);
  return out;
}

std::vector<std::string> VaultNotes::holders(std::string_view id) const {
  auto at = by_id_.find(std::string(id));
  return at == by_id_.end() ? std::vector<std::string>{} : at->second;
}

std::optional<std::string> VaultNotes::at(std::string_view rel) const {
  auto found = by_key_.find(name_case_key(rel));
  // dropped() can leave an empty set under the key, so finding the key does not yet mean a path is
  // there.
  if (found == by_key_.end() || found->second.empty()) return std::nullopt;
  return *found->second.begin();
}

std::string VaultNotes::id_at(std::string_view rel) const {
  auto found = id_of_.find(std::string(rel));
  return found == id_of_.end() ? std::string() : found->second;
}

std::optional<std::string> VaultNotes::unreadable_at(std::string_view rel) const {
  for (const UnreadableNote& entry : unreadable_) {
    if (entry.path == rel) return entry.reason;
  }
  return std::nullopt;
}

const UnreadableNote* VaultNotes::first_unreadable(UnreadableNote::Kind kind) const {
  auto found = std::ranges::find(unreadable_, kind, &UnreadableNote::kind);
  return found == unreadable_.end() ? nullptr : &*found;
}

std::optional<std::string> unreadable_note_at(const fs::path& vault, const VaultNotes& notes,
                                              const std::string& rel) {
  if (auto why = notes.unreadable_at(rel)) return why;
  if (notes.holds(rel)) return std::nullopt;
  // Not listed: nothing, or something no listing takes for a note (a pipe, a device).
  const platform::KindLook kind = platform::entry_kind(vault / platform::path_from_utf8(rel));
  if (kind.is_absent()) return std::nullopt;
  if (kind.cannot_tell()) return kind.error().message();
  if (kind.kind() == platform::EntryKind::Regular) return std::nullopt;
  return std::string("not a file a note is read from");
}

// A path already listed must be dropped first, because by_id_ gains an entry on every call that
// brings an id.
void VaultNotes::added(const std::string& rel, const std::string& id) {
  id_of_.insert_or_assign(rel, id);
  by_key_[name_case_key(rel)].insert(rel);
  if (!id.empty()) by_id_[id].push_back(rel);
}

void VaultNotes::dropped(const std::string& rel) {
  auto entry = id_of_.find(rel);
  if (entry == id_of_.end()) return;
  // Needs the id held in `entry`, so the row in id_of_ goes only afterwards.
  if (!entry->second.empty()) std::erase(by_id_[entry->second], rel);
  id_of_.erase(entry);
  if (auto key = by_key_.find(name_case_key(rel)); key != by_key_.end()) {
    key->second.erase(rel);
  }
}

void VaultNotes::moved(const std::string& from, const std::string& to) {
  // Taken before dropped(), which forgets it. An unlisted `from` yields an empty id, and `to` is
  // still added.
  const std::string id = id_at(from);
  dropped(from);
  added(to, id);
}

std::string free_listed_name(const VaultNotes& notes, std::string_view folder, std::string_view rel,
                             std::string_view infix) {
  // "tasks/lab.md" gives "lab.md" and then "lab". Without a slash find() returns npos, npos + 1
  // wraps to 0 and the whole text is used. The name must end in ".md", as three characters are cut
  // unchecked.
  const std::string_view file = rel.substr(rel.find('/') + 1);
  const std::string_view stem = file.substr(0, file.size() - 3);
  return first_free_name({.folder = folder, .stem = stem, .infix = infix},
                         [&](const std::string& name) { return notes.at(name).has_value(); })
      .name;
}

}  // namespace brisol::vault
