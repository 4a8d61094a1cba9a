// The finishing of one journaled change a write left unfinished (notes/roll_forward.hpp): a create
// put in place from its staged text, a move or delete renamed, the set records of one group on one
// note written together, a body line appended; a change that can never land (its destination
// taken, a note the reader would refuse) is ended by records of the recovery, journaled once.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "notes/left_files.hpp"

namespace brisol::notes::recovery {

// Finishes `records` of `left` (one record, or the set records of one group on one note); `later`
// are the records finished after them, in the journal's order (a note a later move took is found
// at its new name). Made afresh for each change, so that nothing of one is read by the next.
// False when the change could not be finished: a line of `lines` then says why, and the write
// waits, with its copy, for the next run.
bool finish_change(const std::filesystem::path& vault, std::vector<std::string>& lines,
                   std::span<const CopiedRecord> records, std::span<const CopiedRecord> later,
                   const LeftFile& left);

}  // namespace brisol::notes::recovery
