// The id repair pass of the rank run: every note of the vault ends with a valid note id that no
// other note carries. Notes without a valid id get one derived from their path; of the notes that
// share an id one keeps it (the note this desktop's pull placed, else the first the journal puts
// at its path, else the first in the walk) and every other gets a fresh random id; notes that
// this desktop's pull placed all keep it, and are named. Each repair is a journaled set of `id`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal.hpp"
#include "journal/note_places.hpp"
#include "vault/actors.hpp"

namespace brisol::rank {

// Walks the vault's notes in listing order and returns one line per note it could not read
// ("unreadable: {}"), could not write ("unwritable: {}"), repaired ("assigned {} to {}",
// "duplicate {} ({}) — {} re-idd {}") or left sharing an id with another note the pull placed
// ("duplicate {} ({}) — {} keeps it: another desktop placed it there"). Writes through the note
// writer under `ctx`; never fails.
std::vector<std::string> fix_note_ids(const std::filesystem::path& vault,
                                      const vault::WriteCtx& ctx, journal::Journal& journal);

// Of the notes that carry `id` (`holders`, their paths in listing order, archived ones included),
// those the id repair leaves the id with, the one the others' lines name first: every other holder
// is a copy, and gets an id of its own at the next planning run. `places` is where the records put
// the notes on this desktop. None when the journal does not read whole (every holder keeps the id
// until it does).
std::optional<std::vector<std::string>> shared_id_keepers(journal::Journal& journal,
                                                          std::string_view id,
                                                          const std::vector<std::string>& holders,
                                                          const journal::NotePlaces& places);

}  // namespace brisol::rank
