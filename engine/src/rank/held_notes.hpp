// The notes that writes left unfinished in state/ still hold back (notes/roll_forward.hpp), as the
// passes after the roll-forward ask about them: the gap between the journal and such a note is the
// engine's own change, not yet landed, and no pass may read it as anyone's edit or act on it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>

#include "notes/roll_forward.hpp"

namespace brisol::rank {

class HeldNotes {
 public:
  // What state/ holds back now; every note counts as held when it cannot be read.
  explicit HeldNotes(const std::filesystem::path& vault);

  // Whether the note at `rel` (vault-relative) is held back. Names are also compared as Windows
  // compares them: a copy keeps the spelling its writer was given, which names the same file there.
  bool holds(std::string_view rel) const;
  bool none() const { return held_.empty(); }

 private:
  notes::HeldWrites held_;
  std::unordered_set<std::string> keys_;
};

}  // namespace brisol::rank
