// Where sync keeps each note: at the path the journal's records give it (journal/note_places),
// the same on every desktop. Before a pull, a note the student renamed or removed outside the
// engine is journaled as the student's move or archive, so that the other desktops learn of it as
// records; after the pull's records are journaled, every note here that the records now place
// elsewhere is moved there by the note writer. Deletion markers and texts never move or archive a
// note by their path alone: a path is only a name, and a note keeps its id wherever it goes.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "journal/journal.hpp"
#include "journal/note_places.hpp"
#include "vault/actors.hpp"

namespace brisol::notes {
struct HeldWrites;
}  // namespace brisol::notes

namespace brisol::sync {

// The notes of the vault by id and by name, listed once (through the note table) and kept up to
// date as sync moves and makes notes.
class VaultNotes {
 public:
  // The listing, or the "{folder}: cannot be listed (...)" of a folder that cannot be.
  static std::expected<VaultNotes, std::string> list(const std::filesystem::path& vault);

  // The paths of the notes that carry `id`, in listing order (archived copies included).
  std::vector<std::string> holders(std::string_view id) const;
  // The path of the entry whose name is `rel`'s in letter case as Windows compares it (the first
  // in byte order where a system that tells case apart holds several), or none.
  std::optional<std::string> at(std::string_view rel) const;
  // Whether an entry of exactly that name is listed.
  bool holds(std::string_view rel) const { return id_of_.contains(std::string(rel)); }
  // The id of the note at `rel` (empty for an entry without a readable id).
  std::string id_at(std::string_view rel) const;
  // The notes whose id could not be read (a note that cannot be read may carry any id): path,
  // reason.
  const std::vector<std::pair<std::string, std::string>>& unread() const { return unread_; }
  // The notes that are there but do not read as notes (frontmatter that does not parse, too large
  // to read, a special file): path, reason. Each may be any note of the records, most likely the
  // one whose place it is.
  const std::vector<std::pair<std::string, std::string>>& unloaded() const { return unloaded_; }
  // The reason the entry at `rel` (exactly) cannot be read as a note, or none.
  std::optional<std::string> unreadable_at(std::string_view rel) const;

  void moved(const std::string& from, const std::string& to);
  void added(const std::string& rel, const std::string& id);
  void dropped(const std::string& rel);

 private:
  std::map<std::string, std::string> id_of_;                       // rel -> id (may be empty)
  std::unordered_map<std::string, std::set<std::string>> by_key_;  // case key -> rels
  std::unordered_map<std::string, std::vector<std::string>> by_id_;
  std::vector<std::pair<std::string, std::string>> unread_;
  std::vector<std::pair<std::string, std::string>> unloaded_;
};

// Why the entry at `rel` cannot be read as a note: the listing's reason, or, for a name it did not
// list, something there that no listing takes for a note (or that cannot be looked at). None when
// nothing is there or a note that reads is.
std::optional<std::string> unreadable_there(const std::filesystem::path& vault,
                                            const VaultNotes& notes, const std::string& rel);

// The moves and archives the student made outside the engine since this desktop last journaled
// where its notes are, journaled as the student's (via "external", now): a note found at another
// path than its last journaled one was moved there; a note this desktop's syncs had on the
// account and that is nowhere in the vault any more was removed, and is archived on the other
// desktops. Taken under the writer lock; a note that an unfinished write holds, or whose place
// cannot be told (a folder or note that cannot be read, a gap in the journal), is left for the
// next sync. `on_account`: the paths the cursor holds. Returns the lines to tell.
std::vector<std::string> journal_hand_moves(const std::filesystem::path& vault,
                                            journal::Journal& journal,
                                            const std::map<std::string, std::string>& on_account);

// What the placing of notes needs besides the journal.
struct PlaceNotes {
  std::filesystem::path vault;
  vault::WriteCtx ctx;
  const journal::NotePlaces* places = nullptr;  // after the pull's records
  const journal::NotePlaces* before = nullptr;  // before them
  const std::set<std::string>* withheld = nullptr;
  const notes::HeldWrites* held = nullptr;
};

// What placing the notes did: how many it moved, and the moves that failed for a reason that may
// pass (the note, its place and its id), whose notes wait for the next sync.
struct Placed {
  std::size_t moved = 0;
  struct Failed {
    std::string from, to, id;
  };
  std::vector<Failed> failed;
};

// Moves every note here whose records place it elsewhere to that place, through the note writer
// (journaled under sync's actor): a note that must make room for another goes first, and a ring of
// notes taking each other's names goes through a name of its own. A note whose path here is not
// where this desktop last put it (a change of the student's not journaled yet), that an unfinished
// write holds, or whose place another entry holds, stays, with a line. Adds the lines.
Placed place_notes(const PlaceNotes& in, VaultNotes& notes, journal::Journal& journal,
                   std::vector<std::string>& lines);

}  // namespace brisol::sync
