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
// new one) is written (the fields of one group on one note in one edit), an append_body whose
// line is missing is appended. A write is journaled when its copy says an append of it was tried
// or a day file holds one of its records whole: its records that no day file holds whole are
// journaled again from the copy first. A write that is neither was stopped before the journal:
// nothing of it is done, and its copy and staged texts are removed. Takes the writer lock when
// there is anything to look at.
//
// It fails closed: a copy, day file, staged text or note it cannot read, and a record it cannot
// finish, stop that whole write; its copy and staged texts stay for the next run, and a line
// "unwritable: {what} ({reason}); state/{copy} is kept for the next run" says so. A copy or
// staged text that is not a regular file, or a copy naming anything but a note of the vault, is
// set aside (renamed in state/, never followed or read again) with its line. Returns those lines
// and one "re-applied ..." line per change made.
std::vector<std::string> finish_unfinished_writes(const std::filesystem::path& vault);

}  // namespace brisol::notes
