// Which notes the journal ever put at each name: for every path a create, move or archive record
// puts its note at (NotePlaces' own reading of a record), the ids of the notes put there, in
// state/.journal-names-at; and state/.journal-names, the table that vouches for them: the stamps of
// the day files they were taken from, and the digest of each bucket of names, so that a look at a
// few names proves those alone.
//
// It answers, without the places view, the question a note that does not read raises: could it be
// some id's note? A note stands at its id's place, or where this desktop last put it, only when a
// record of that id put it at that path or at the name the path is numbered after ("x-2.md" after
// "x.md", the name it took when another note held "x.md"). The answer may name more ids than the
// journal now puts there (a record a hand edit took out of a day file), never fewer: an id it does
// not name has no place there, and the view need not be built to tell.
//
// Like the other derived tables it is safe to delete. A reader trusts a day file's row by the one
// rule (vault/row_trust.hpp) and reads any other day file now; a missing or damaged file, or a day
// file that cannot be listed or read, is "cannot tell", never "none".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "journal/journal.hpp"

namespace brisol::journal {

class PlacesView;

// The names a note standing at `path` may have been given by the journal: the path itself and,
// for "{stem}-{n}.md" with n >= 2, the plain "{stem}.md" it is numbered after.
std::vector<std::string> names_a_place_may_come_from(std::string_view path);

// The ids some record of the journal put at one of the names `paths` may have been given
// (names_a_place_may_come_from); none when that cannot be told (no table yet, a damaged one, a
// journal folder or day file that cannot be read). Day files changed since the table was written
// are read now; the table is written again once they are many.
std::optional<std::unordered_set<std::string>> ids_placed_at(
    Journal& journal, const std::vector<std::string_view>& paths);

// Writes the table from the view (which holds every day file: no gaps), as its rows stand.
void save_placed_names(const Journal& journal, const PlacesView& view);

// vault_root / "state/.journal-names", and the names it vouches for.
std::filesystem::path placed_names_path(const std::filesystem::path& vault_root);
std::filesystem::path placed_names_at_path(const std::filesystem::path& vault_root);

}  // namespace brisol::journal
