#include "vault/free_names.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/support.hpp"
#include "support/windows_skips.hpp"

namespace brisol::vault {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The one series every free name is chosen from, whatever says which names are taken.
TEST(FreeNames, FirstFreeNameOfASeries) {
  struct Case {
    NameSeries series;
    std::set<std::string> taken;
    std::string want;
    std::uint64_t n;
  };
  const std::vector<Case> cases = {
      {{.folder = "tasks", .stem = "quiz"}, {}, "tasks/quiz.md", 1},
      {{.folder = "tasks", .stem = "quiz"}, {"tasks/quiz.md"}, "tasks/quiz-2.md", 2},
      {{.folder = "tasks", .stem = "quiz"},
       {"tasks/quiz.md", "tasks/quiz-2.md", "tasks/quiz-4.md"},
       "tasks/quiz-3.md",
       3},
      // Numbered names only: the plain name is not offered even when free.
      {{.folder = "archive", .stem = "quiz", .first = 2}, {}, "archive/quiz-2.md", 2},
      // A hint that all below are taken, and one below the series, which starts it.
      {{.folder = "tasks", .stem = "quiz", .first = 7}, {"tasks/quiz-7.md"}, "tasks/quiz-8.md", 8},
      {{.folder = "tasks", .stem = "quiz", .first = 0}, {}, "tasks/quiz.md", 1},
      // The infix sits before the number; no folder gives the file name alone; another ending.
      {{.folder = "tasks", .stem = "quiz", .infix = ".sync-aside"},
       {"tasks/quiz.sync-aside.md"},
       "tasks/quiz.sync-aside-2.md",
       2},
      {{.stem = "quiz"}, {"quiz.md"}, "quiz-2.md", 2},
      {{.stem = "notes", .ext = ".txt"}, {"notes.txt"}, "notes-2.txt", 2},
      {{.stem = "README", .ext = ""}, {"README"}, "README-2", 2},
  };
  for (const Case& c : cases) {
    const FreeName got = first_free_name(
        c.series, [&](const std::string& name) { return c.taken.contains(name); });
    EXPECT_EQ(got.name, c.want);
    EXPECT_EQ(got.n, c.n) << c.want;
  }
}

// A name given back that is no name of the series ("quiz-0.md", a note of the slug "quiz-0") does
// not lead the series out of it.
TEST(FreeNames, AForgottenNameOutsideTheSeriesIsNotGiven) {
  TempDir vault;
  write_file(vault / "tasks/quiz.md", "x");
  EXPECT_EQ(find_free_note_path(vault.path(), "tasks", "quiz"), "tasks/quiz-2.md");
  forget_taken_name(vault / "tasks/quiz-0.md");
  EXPECT_EQ(find_free_note_path(vault.path(), "tasks", "quiz"), "tasks/quiz-2.md");
}

// Names taken by the process itself (made after a forget, as the writers do), by others without
// notice, by dangling links, and freed again: every answer is the least free name on the disk.
TEST(FreeNames, TheLeastFreeNameAsTheDiskHasIt) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
  TempDir vault;
  auto make = [&](const std::string& rel) {
    forget_taken_name(vault / rel);
    write_file(vault / rel, "x");
  };
  EXPECT_EQ(find_free_note_path(vault.path(), "tasks", "quiz"), "tasks/quiz.md");
  make("tasks/quiz.md");
  for (int n = 2; n <= 50; ++n) {
    const std::string rel = find_free_note_path(vault.path(), "tasks", "quiz");
    ASSERT_EQ(rel, "tasks/quiz-" + std::to_string(n) + ".md");
    make(rel);
  }
  // Made by someone else without a word, and a dangling link: both are taken.
  write_file(vault / "tasks/quiz-51.md", "x");
  fs::create_symlink(vault / "nowhere", vault / "tasks/quiz-52.md");
  EXPECT_EQ(find_free_note_path(vault.path(), "tasks", "quiz"), "tasks/quiz-53.md");
  // A name given back (archived by a writer) is the least free one again.
  forget_taken_name(vault / "tasks/quiz-7.md");
  fs::remove(vault / "tasks/quiz-7.md");
  EXPECT_EQ(find_free_note_path(vault.path(), "tasks", "quiz"), "tasks/quiz-7.md");
  // Other slugs in the folder are their own series, a slug ending in digits included.
  EXPECT_EQ(find_free_note_path(vault.path(), "tasks", "quiz-2"), "tasks/quiz-2-2.md");
  EXPECT_EQ(find_free_note_path(vault.path(), "tasks", "lab"), "tasks/lab.md");
  EXPECT_EQ(find_free_note_path(vault.path(), "archive", "quiz"), "archive/quiz.md");
  // A slug that is a Windows device name starts at its second number, on every system.
  EXPECT_EQ(find_free_note_path(vault.path(), "tasks", "con"), "tasks/con-2.md");
  EXPECT_EQ(find_free_note_path(vault.path(), "tasks", "lpt1"), "tasks/lpt1-2.md");
  // A name differing only in letter case from one there is that file on Windows: taken, on every
  // system.
  write_file(vault / "archive/Quiz.md", "x");
  write_file(vault / "archive/LAB-2.md", "x");
  EXPECT_EQ(find_free_note_path(vault.path(), "archive", "quiz"), "archive/quiz-2.md");
  EXPECT_EQ(find_free_note_path(vault.path(), "archive", "lab"), "archive/lab.md");
  write_file(vault / "archive/lab.md", "x");
  EXPECT_EQ(find_free_note_path(vault.path(), "archive", "lab"), "archive/lab-3.md");
}

// Inside a scope of trusted listings each folder is listed afresh once and then answered from
// the set: what was made before the scope (even without a word) is taken, names held for notes
// still to be written stay taken, and a name the process says changes (a note it wrote or gave
// back) is looked at on the disk again. After the scope every answer looks at the disk again.
TEST(FreeNames, TrustedListingsAnswerFromOneListingAndTheNamesSaidToChange) {
  TempDir vault;
  write_file(vault / "tasks/other.md", "x");
  EXPECT_EQ(find_free_note_path(vault.path(), "tasks", "lab"), "tasks/lab.md");
  hold_taken_name(vault / "tasks/lab.md");
  // Made by someone else before the scope, without a word: the scope's listing sees it.
  write_file(vault / "tasks/lab-2.md", "x");
  {
    TrustedFolderListings scope;
    EXPECT_EQ(find_free_note_path(vault.path(), "tasks", "lab"), "tasks/lab-3.md");
    hold_taken_name(vault / "tasks/lab-3.md");
    EXPECT_EQ(find_free_note_path(vault.path(), "tasks", "lab"), "tasks/lab-4.md");
    hold_taken_name(vault / "tasks/lab-4.md");
    // The held names written (each forgotten first, as the writers do) and one given back
    // unwritten: the written ones are found on the disk, the one given back is free again.
    for (const char* rel : {"tasks/lab.md", "tasks/lab-3.md", "tasks/lab-4.md"}) {
      forget_taken_name(vault / rel);
    }
    write_file(vault / "tasks/lab.md", "x");
    write_file(vault / "tasks/lab-4.md", "x");
    EXPECT_EQ(find_free_note_path(vault.path(), "tasks", "lab"), "tasks/lab-3.md");
    hold_taken_name(vault / "tasks/lab-3.md");
    EXPECT_EQ(find_free_note_path(vault.path(), "tasks", "lab"), "tasks/lab-5.md");
    // A folder first met inside the scope is listed then.
    write_file(vault / "archive/lab.md", "x");
    EXPECT_EQ(find_free_note_path(vault.path(), "archive", "lab"), "archive/lab-2.md");
  }
  // Outside the scope the disk is looked at: a name made without a word is taken.
  write_file(vault / "tasks/lab-5.md", "x");
  EXPECT_EQ(find_free_note_path(vault.path(), "tasks", "lab"), "tasks/lab-6.md");
  // A second scope lists the folder again.
  write_file(vault / "tasks/lab-6.md", "x");
  TrustedFolderListings again;
  EXPECT_EQ(find_free_note_path(vault.path(), "tasks", "lab"), "tasks/lab-7.md");
}

}  // namespace
}  // namespace brisol::vault
