// The hand-move pass of sync, twin of the rank run's external edits: before a pull, a note the
// student renamed or removed outside the engine is journaled as the student's move or archive, so
// that the other desktops learn of it as records and place the note alike.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "journal/journal.hpp"

namespace brisol::sync {

// The moves and archives the student made outside the engine since this desktop last journaled
// where its notes are, journaled as the student's (via "external", now): a note found at another
// path than its last journaled one was moved there; a note this desktop's records put in a live
// folder and that is nowhere in the vault any more was removed (whether or not a sync had seen it
// at that name), and is archived on the other desktops. Taken under the writer lock; a note that
// an unfinished write holds, or whose place cannot be told (a folder or note that cannot be read,
// a gap in the journal), is left for the next sync. Returns the lines to tell.
std::vector<std::string> journal_hand_moves(const std::filesystem::path& vault,
                                            journal::Journal& journal);

}  // namespace brisol::sync
