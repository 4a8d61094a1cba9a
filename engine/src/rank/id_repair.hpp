// The id repair pass of the rank run: every note of the vault ends with a valid note id that no
// other note carries. Notes without a valid id get one derived from their path; of the notes that
// share an id those journal/id_keepers names keep it and every other gets a fresh random id; notes
// that this desktop's pull placed all keep it, and are named. Each repair is a journaled set of
// `id`.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal.hpp"
#include "vault/actors.hpp"

namespace brisol::rank {

// Walks the vault's notes in listing order and returns one line per note it could not read
// ("unreadable: {}"), could not write ("unwritable: {}"), repaired ("assigned {} to {}",
// "duplicate {} ({}) — {} re-idd {}") or left sharing an id with another note the pull placed
// ("duplicate {} ({}) — {} keeps it: another desktop placed it there"). Writes through the note
// writer under `ctx`; never fails.
std::vector<std::string> fix_note_ids(const std::filesystem::path& vault,
                                      const vault::WriteCtx& ctx, journal::Journal& journal);

// The id repair of the one note at `rel` (vault-relative, as the listing spells it), as
// fix_note_ids would make it: when another readable note carries its id and the repair would not
// leave the id with this one (a hand copy), it gets an id of its own now, journaled and written as
// the pass does it, and its line ("duplicate {} ({}) — {} re-idd {}") comes back. Nothing when
// the note keeps its id (or has none, or is not listed as readable); the line "unwritable: {}"
// as the error when the new id could not be written (the note then still carries the old one).
// The copy is then a note the journal never saw under its new id: the hand-edit pass's
// "external create" of it is journaled at once (record_hand_made_note), and its lines follow.
// A write that names a note by its path runs this first, so that a write to a copy is never
// journaled under the id of the note it was copied from.
std::expected<std::vector<std::string>, std::string> give_copy_its_id(
    const std::filesystem::path& vault, std::string_view rel, const vault::WriteCtx& ctx,
    journal::Journal& journal);

}  // namespace brisol::rank
