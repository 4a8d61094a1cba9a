/*
 * Reads the held writes once, at construction, for all later answers.
 */
#include "rank/held_notes.hpp"

namespace brisol::rank {

HeldNotes::HeldNotes(const std::filesystem::path& vault) : held_(notes::held_writes(vault)) {}

}  // namespace brisol::rank
