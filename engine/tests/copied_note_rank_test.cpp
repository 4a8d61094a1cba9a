// Whole-process runs of `rank` over the demo vault after the student copied a note by hand to
// make a similar one: the copy carries the original's id, which every command naming that id
// would find twice, and sync would carry two notes under one id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/note_and_run_facts.hpp"
#include "support/rank_process.hpp"
#include "support/support.hpp"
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

}  // namespace
}  // namespace brisol::testing
