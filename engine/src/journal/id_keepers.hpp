// Which note keeps an id that several notes carry: the id repair's rule, and the one answer the
// whole engine gives to "which note is id X". A hand copy carries the id of the note it was
// copied from until the repair gives it one of its own; meanwhile a write by id, a card, a held
// write and a re-applied change all follow the note the repair keeps, never whichever copy
// sorts first.
//
// The keeper is the note still standing where this desktop last put it: every move this desktop
// makes, a pulled one too, is journaled here, so a holder elsewhere came there by hand (at the
// name a pulled move wants, the move waiting on it, or at a name the note left). Else the note at
// the path the records give the id on every desktop (NotePlaces), so that the same copy keeps it
// everywhere. Without one there, the notes this desktop's pull placed,
// all of them: a fresh id would part a note from the other desktop's for good. Where the pull
// placed none, one note: the first in listing order that the journal puts at its path by a
// create, move or archive, else by a write (the original, not a copy made of it by hand, which no
// record places), else the first in listing order.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "journal/journal.hpp"
#include "journal/note_places.hpp"
#include "vault/note_table.hpp"
#include "vault/vault.hpp"

namespace brisol::journal {

// Where the journal puts note `id`: the paths its records place it at (created or written there,
// moved or archived there), and of those the paths at which this desktop's pull put it (the sync
// actor journaled it here). A record another device wrote is no pull's placing by itself: a vault
// copied to a new computer carries those too.
struct IdPlaces {
  std::unordered_set<std::string> journaled, pulled;
  // Of `journaled`, the paths a create, move or archive put it at: a write names the path of
  // whichever note carried the id, a hand copy too.
  std::unordered_set<std::string> placed;
};

// None when the journal does not read whole: a day file not read may hold the record that placed
// a holder.
std::optional<IdPlaces> id_places(Journal& journal, std::string_view id);

// The keepers' indices among `holders` (vault-relative paths in listing order), the first of them
// the keeper every other holder is a copy of. `at` is the id's place (NotePlaces::place), `local`
// where this desktop last put the note (NotePlaces::local).
std::vector<std::size_t> keeper_indices(const std::vector<std::string_view>& holders,
                                        const IdPlaces& places, const std::string* at,
                                        const std::string* local);

// Of the notes that carry `id` (`holders`, their paths in listing order, archived ones included),
// those the id repair leaves the id with, the one the others' lines name first: every other holder
// is a copy, and gets an id of its own at the next planning run. `places` is where the records put
// the notes on this desktop. None when the journal does not read whole (every holder keeps the id
// until it does).
std::optional<std::vector<std::string>> shared_id_keepers(Journal& journal, std::string_view id,
                                                          const std::vector<std::string>& holders,
                                                          const NotePlaces& places);

// The keepers of an id that several readable notes of a listing carry, as rows of that listing.
struct IdKeepers {
  const vault::NoteFactsRow* first = nullptr;
  std::unordered_set<const vault::NoteFactsRow*> all;
  bool keeps(const vault::NoteFactsRow& row) const { return all.contains(&row); }
};

// The ids that several readable notes of `rows` (the vault's listing) carry, each with its
// keepers; and an id one readable note carries while the note at its place does not read just
// now, kept by that unreadable note (the readable one is a copy of it). An id missing from the
// answer is kept by every holder: one carried once, or one whose keeper cannot be told while the
// journal does not read whole. The journal is read only when there are such ids; for a note that
// does not read, only when the names table (journal/placed_names.hpp) says a record of the id put a
// note where it stands. `only`, when not empty, is the one id looked at.
std::unordered_map<std::string_view, IdKeepers> keepers_of_shared_ids(
    const std::vector<vault::NoteFactsRow>& rows, Journal& journal, std::string_view only = {});

// The row of `rows` (the vault's listing) of the note that keeps `id`: the one readable note that
// carries it, or the keeper when several do (or when the note at the id's place does not read).
// Nullptr when no note carries it; the reason, naming the id, when several carry it and the
// journal does not read whole.
std::expected<const vault::NoteFactsRow*, std::string> id_keeper_row(
    const std::vector<vault::NoteFactsRow>& rows, Journal& journal, std::string_view id);

// The same for the vault at `root`, as the keeper's vault-relative path. A note folder that
// cannot be listed is a reason too.
std::expected<std::optional<std::string>, std::string> id_keeper(const std::filesystem::path& root,
                                                                 Journal& journal,
                                                                 std::string_view id);

// vault::resolve_write_target and vault::resolve_note_target with a note id looked up by
// id_keeper: a write that names a note by its id acts on the note the id repair keeps.
std::expected<std::filesystem::path, vault::TargetError> resolve_write_target(
    const std::filesystem::path& root, std::string_view target, Journal& journal);
std::expected<std::filesystem::path, vault::TargetError> resolve_note_target(
    const std::filesystem::path& root, std::string_view target, Journal& journal);

}  // namespace brisol::journal
