// The notes that writes left unfinished in state/ still hold back (notes/roll_forward.hpp), as the
// passes after the roll-forward ask about them: the gap between the journal and such a note is the
// engine's own change, not yet landed, and no pass may read it as anyone's edit or act on it.
#pragma once

#include <filesystem>
#include <string_view>

#include "notes/held_writes.hpp"

namespace brisol::rank {

class HeldNotes {
 public:
  // What state/ holds back now; every note counts as held when it cannot be read.
  explicit HeldNotes(const std::filesystem::path& vault);

  // Whether the note at `rel` (vault-relative) is held back, as notes::HeldWrites answers it.
  bool holds(std::string_view rel) const { return held_.held_by(rel).has_value(); }
  bool none() const { return held_.empty(); }

 private:
  notes::HeldWrites held_;
};

}  // namespace brisol::rank
