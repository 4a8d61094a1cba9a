// The id repair pass of the rank run: every note of the vault ends with a valid note id that no
// other note carries. Notes without a valid id get one derived from their path; a note whose id
// an earlier note already holds gets a fresh random id. Each repair is a journaled set of `id`.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "journal/journal.hpp"
#include "vault/actors.hpp"

namespace brisol::rank {

// Walks the vault's notes in listing order and returns one line per note it could not read
// ("unreadable: {}"), could not write ("unwritable: {}") or repaired ("assigned {} to {}",
// "duplicate {} ({}) — {} re-idd {}"). Writes through the note writer under `ctx`; never fails.
std::vector<std::string> fix_note_ids(const std::filesystem::path& vault, const vault::WriteCtx& ctx,
                                      journal::Journal& journal);

}  // namespace brisol::rank
