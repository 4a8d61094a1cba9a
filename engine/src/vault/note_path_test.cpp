#include "vault/note_path.hpp"

#include <gtest/gtest.h>

namespace brisol::vault {
namespace {

// One table for every caller: what the fold places, what the sync sends and takes (before its
// own character rules) and where a new note may go.
TEST(NotePath, ANoteIsAnMdNameDirectlyInANoteFolder) {
  struct Case {
    const char* rel;
    std::optional<NotePathFault> fault;
    bool archived;
  };
  const Case cases[] = {
      {"tasks/n.md", std::nullopt, false},
      {"archive/n-2.md", std::nullopt, true},
      {"grades/a.b.md", std::nullopt, false},
      {"archive/n2?.md", std::nullopt, true},  // a note name; the account's rules refuse it
      {"tasks/.md", NotePathFault::kNotANote, false},
      {"tasks/n.MD", NotePathFault::kNotANote, false},
      {"tasks/n.txt", NotePathFault::kNotANote, false},
      {"tasks", NotePathFault::kNotANote, false},
      {"n.md", NotePathFault::kNotANote, false},
      {"state/n.md", NotePathFault::kNotANote, false},
      {"Tasks/n.md", NotePathFault::kNotANote, false},
      {"archives/n.md", NotePathFault::kNotANote, false},
      {"/tasks/n.md", NotePathFault::kNotANote, false},
      {"tasks/sub/n.md", NotePathFault::kInSubFolder, false},
      {"archive/sub/n.md", NotePathFault::kInSubFolder, false},
      {"tasks/sub/", NotePathFault::kNotANote, false},
      {"other/sub/n.md", NotePathFault::kNotANote, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    EXPECT_EQ(note_path_fault(c.rel), c.fault);
    EXPECT_EQ(is_note_path(c.rel), !c.fault.has_value());
    EXPECT_EQ(is_archive_note_path(c.rel), c.archived);
  }
}

}  // namespace
}  // namespace brisol::vault
