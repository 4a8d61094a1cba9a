// What the writes left unfinished in state/ hold back (notes/unfinished_writes.hpp): the one
// question "is this note held?" that every pass, settlement, push and pull asks before it reads
// the gap between the journal and a note as anyone's change, or settles a card that names it.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace brisol::notes {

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
