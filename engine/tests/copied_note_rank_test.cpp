// Whole-process runs of `rank` over the demo vault after the student copied a note by hand to
// make a similar one: the copy carries the original's id, which every command naming that id
// would find twice, and sync would carry two notes under one id.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/note_and_run_facts.hpp"
#include "support/rank_process.hpp"
#include "support/support.hpp"
#include "support/unwritable_note.hpp"
#include "text/json_value.hpp"
#include "vault/note.hpp"

namespace brisol::testing {
namespace {

// The demo vault's records were written on "dorm-laptop". On that desk, and on a desk of another
// name (a vault carried to a new computer, or whose history came with a sync), the first run
// re-ids the copy, the original keeps its id, and the next run finds nothing to repair. Each run
// leaves the journal day table, whatever its passes met.
TEST(CopiedNoteRank, AHandCopyIsReIddOnTheFirstRunWhateverTheDesk) {
  for (const std::string device : {"desk", "dorm-laptop"}) {
    SCOPED_TRACE(device);
    TempDir dir;
    const fs::path vault = dir / "vault";
    copy_tree(source_dir() / "examples/vault", vault);
    fs::copy_file(vault / "tasks/library-books.md", vault / "tasks/library-books-copy.md");
    const RunOptions opts{.env = {{"BRISOL_DEVICE", device}, {"NO_FAKE_STAT", "1"}},
                          .faketime = "2026-03-04 08:00:00",
                          .tz = "UTC"};

    const auto first = run_rank(vault, "2026-03-04", opts);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_NE(first.out.find("1 duplicate"), std::string::npos) << first.out;
    EXPECT_EQ(id_in(vault / "tasks/library-books.md"), "task_501ef30728");
    const std::string copy_id = id_in(vault / "tasks/library-books-copy.md");
    EXPECT_NE(copy_id, "task_501ef30728");
    EXPECT_NE(passes_message(vault).find("duplicate task_501ef30728 (tasks/library-books.md) "
                                         "\u2014 tasks/library-books-copy.md re-idd " +
                                         copy_id),
              std::string::npos)
        << passes_message(vault);
    EXPECT_TRUE(fs::is_regular_file(vault / "state/.journal-days"));

    const auto second = run_rank(vault, "2026-03-04", opts);
    ASSERT_EQ(second.exit_code, 0) << second.err;
    ASSERT_FALSE(lines_of(second.out).empty());
    EXPECT_TRUE(lines_of(second.out).back().starts_with("ok today.md refreshed")) << second.out;
    EXPECT_EQ(id_in(vault / "tasks/library-books-copy.md"), copy_id);
  }
}

// The student copies a note by hand and edits the copy's title, while the id repair cannot yet
// give the copy an id of its own: the copy did not read at a run (then was mended), or cannot be
// written. The edit is the copy's: no run journals it under the id of the note it was copied
// from, and the note keeps its title; once the copy has an id of its own its create carries the
// edited title.
TEST(CopiedNoteRank, AnEditOfACopyNotYetReIddIsNeverJournaledAsTheNotesEdit) {
  constexpr const char* kNoteId = "task_501ef30728";
  constexpr const char* kTitle = "title: Return library books";
  constexpr const char* kEdited = "title: Books and the overdue fine";
  struct Case {
    const char* what;
    // Runs planning runs while the repair cannot reach the copy, and leaves it edited.
    std::function<void(const fs::path& copy, const std::function<void()>& rank)> before;
  };
  const auto edited = [&](const fs::path& copy) {
    std::string text = read_file(copy);
    text.replace(text.find(kTitle), std::string_view(kTitle).size(), kEdited);
    write_file(copy, text);
  };
  const std::vector<Case> cases = {
      {"the copy did not read at a run",
       [&](const fs::path& copy, const std::function<void()>& rank) {
         const std::string text = read_file(copy);
         std::string broken = text;
         broken.replace(broken.find(kTitle), std::string_view(kTitle).size(), "title: [unclosed");
         write_file(copy, broken);
         rank();
         write_file(copy, text);
         edited(copy);
       }},
      {"the copy cannot be written",
       [&](const fs::path& copy, const std::function<void()>& rank) {
         edited(copy);
         UnwritableNote unwritable(copy);
         if (!unwritable.made()) GTEST_SKIP() << "the copy cannot be made unwritable here";
         rank();
         rank();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path vault = dir / "vault";
    copy_tree(source_dir() / "examples/vault", vault);
    const RunOptions opts{.env = {{"BRISOL_DEVICE", "desk"}, {"NO_FAKE_STAT", "1"}},
                          .faketime = "2026-03-04 08:00:00",
                          .tz = "UTC"};
    const auto rank = [&] {
      const auto ran = run_rank(vault, "2026-03-04", opts);
      ASSERT_EQ(ran.exit_code, 0) << ran.err;
    };
    rank();
    const fs::path note = vault / "tasks/library-books.md";
    const fs::path copy = vault / "tasks/library-books-copy.md";
    fs::copy_file(note, copy);
    c.before(copy, rank);
    if (::testing::Test::IsSkipped()) return;
    EXPECT_EQ(id_in(copy), kNoteId);

    rank();
    const std::string copy_id = id_in(copy);
    EXPECT_NE(copy_id, kNoteId);
    EXPECT_EQ(id_in(note), kNoteId);
    EXPECT_NE(read_file(note).find(kTitle), std::string::npos) << read_file(note);
    EXPECT_NE(read_file(copy).find(kEdited), std::string::npos) << read_file(copy);
    bool created = false;
    for (const std::string& line : journal_lines_of(vault)) {
      const JsonValue r = parse_json(line).value_or(nullptr);
      if (!r.is_object()) continue;
      // The note's id names no student's change: the only records of it are the vault's own.
      EXPECT_FALSE(r["id"] == kNoteId && r["actor"] == "student") << line;
      if (r["id"] == copy_id && r["op"] == "create") {
        created = true;
        EXPECT_EQ(r["path"], "tasks/library-books-copy.md") << line;
        EXPECT_EQ(r["new"]["title"], "Books and the overdue fine") << line;
      }
    }
    EXPECT_TRUE(created) << "no create of the copy under " << copy_id;
  }
}

}  // namespace
}  // namespace brisol::testing
