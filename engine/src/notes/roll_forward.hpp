// Rolling forward the writes a kill cut short: the files that unfinished writes leave in state/
// (notes/unfinished_writes.hpp) are read back, and every change whose record reached the journal
// is finished, as a database replays its log after a crash.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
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

// Whether state/ holds a write a process left unfinished (or cannot be listed): the passes that
// rewrite notes from the journal leave them alone until it is finished.
bool has_unfinished_writes(const std::filesystem::path& vault);

// What the writes left unfinished in state/ hold back: each note they name (the paths and
// destinations of their records, and the notes they stage), vault-relative, with the copy that
// names it ("state/{name}"). A change held back is nobody's edit: no pass reads the gap between the
// journal and such a note as anyone's change, and no card that names one is settled, until the
// copy is finished. When state/ or a copy cannot be read, nothing can be said to be free: every
// note counts as held (`unknown`, with the copy or folder that could not be read).
//
// Names are compared as the system the engine runs on compares them: where names ignore letter
// case, a copy's "tasks/Essay.md" holds "tasks/essay.md" back (it is the same file there).
struct NoteNameOrder {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
struct HeldWrites {
  std::map<std::string, std::string, NoteNameOrder> notes;  // note → the copy that names it
  std::string unknown;  // the copy or folder that could not be read; empty when all were read

  // The copy that holds the note back, or nothing when it is free: the one question every pass,
  // settlement, push and pull asks.
  std::optional<std::string> held_by(std::string_view rel) const;
  bool empty() const { return notes.empty() && unknown.empty(); }
};
// Takes the writer lock when state/ holds a copy, so that a write going on in another process is
// not taken for a held one (the lock file, when it cannot be taken: `unknown`).
HeldWrites held_writes(const std::filesystem::path& vault);

}  // namespace brisol::notes
