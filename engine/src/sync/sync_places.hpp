// Where sync keeps each note: at the path the journal's records give it (journal/note_places),
// the same on every desktop. After the pull's records are journaled, every note here that the
// records now place elsewhere is moved there by the note writer (the student's own moves were
// journaled before the pull, sync/sync_hand_moves). Deletion markers and texts never move or
// archive a note by their path alone: a path is only a name, and a note keeps its id wherever it
// goes.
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
#include "vault/vault_notes.hpp"

namespace brisol::notes {
struct HeldWrites;
}  // namespace brisol::notes

namespace brisol::sync {

using vault::unreadable_note_at;
using vault::VaultNotes;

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
