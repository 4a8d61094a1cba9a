// Rolling forward the writes a kill cut short: the files that unfinished writes leave in state/
// (notes/unfinished_writes.hpp) are read back, and every change whose record reached the journal
// is finished, as a database replays its log after a crash.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brisol::notes {

// The actor of the records the finishing appends (a move put back when its destination is taken).
inline constexpr std::string_view kRecoveryActor = "system:recovery";

// Finishes the writes that processes which ended midway left in state/, in journal order: a
// create whose note is missing is put in place from its staged text, a move or delete whose note
// is still at its old path is renamed, a set whose note still holds the old value (and not the
// new one) is written, an append_body whose line is missing is appended. A record that never
// reached the journal is not done, and its staged text is removed. Takes the writer lock when
// there is anything to look at. Returns one "re-applied ..." line per change made, and
// "unwritable: {}" per note that could not be written (its write's file then stays, to be tried
// again by the next run).
std::vector<std::string> finish_unfinished_writes(const std::filesystem::path& vault);

}  // namespace brisol::notes
