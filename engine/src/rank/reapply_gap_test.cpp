// The re-apply pass over a journal that does not read whole: a day file it missed may hold a
// newer set of the field (the student's change back), so nothing is written back from the read,
// and one line names the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "journal/journal_digest.hpp"
#include "rank/reapply.hpp"
#include "support/passes_test_vault.hpp"

namespace brisol::rank {
namespace reapply_gap {
namespace {

namespace fs = std::filesystem;
using passes_test::PassesVault;

constexpr std::string_view kId = "task_0123456789";
constexpr std::string_view kMissed = "state/journal/2026-03-05.jsonl";

class ReapplyOverAGap : public PassesVault {
 protected:
  // The engine set `due` from 2026-03-01 to 2026-03-04; the student set it back on 03-05, in a
  // day file that is a folder for now (listed, opened, and unreadable, as a failing disk is).
  void SetUp() override {
    PassesVault::SetUp();
    journal_line(set_record("2026-03-02T10:00:00.000Z", std::string(kId), "tasks/t.md", "due",
                            "2026-03-01", "2026-03-04"));
    put("tasks/t.md", "---\nid: task_0123456789\ntitle: T\ndue: 2026-03-01\n---\nbody\n");
    note_ = get("tasks/t.md");
  }
  void day_file_missed() const { fs::create_directories(at(kMissed)); }
  void day_file_reads() const {
    fs::remove(at(kMissed));
    journal_line(set_record("2026-03-05T10:00:00.000Z", std::string(kId), "tasks/t.md", "due",
                            "2026-03-04", "2026-03-01", "student"));
  }
  static bool names_the_missed_file(const std::vector<std::string>& lines) {
    return lines.size() == 1 && lines[0].starts_with("reapply_journal skipped: " +
                                                     std::string(kMissed) + " unreadable (");
  }
  std::string note_;
};

TEST_F(ReapplyOverAGap, NothingIsWrittenBackUntilTheJournalReadsWhole) {
  day_file_missed();
  for (int run = 0; run < 2; ++run) {
    journal::Journal journal = journal::journal_open(vault());
    const std::vector<std::string> lines = reapply_journal(vault(), journal);
    EXPECT_TRUE(names_the_missed_file(lines)) << (lines.empty() ? "" : lines[0]);
    EXPECT_EQ(get("tasks/t.md"), note_);
  }
  // Read whole, the student's set is the newest: nothing was lost.
  day_file_reads();
  journal::Journal journal = journal::journal_open(vault());
  EXPECT_TRUE(reapply_journal(vault(), journal).empty());
  EXPECT_EQ(get("tasks/t.md"), note_);
  EXPECT_EQ(records().size(), 2u);
}

// The run read the journal whole; the look under the writer lock, after another process wrote a
// day file the run cannot read, is the gap: the note is left as it is.
TEST_F(ReapplyOverAGap, AGapMetUnderTheWriterLockWritesNothing) {
  journal::Journal journal = journal::journal_open(vault());
  ASSERT_TRUE(journal::journal_digest(journal).gaps.empty());
  day_file_missed();
  const std::vector<std::string> lines = reapply_journal(vault(), journal);
  EXPECT_TRUE(names_the_missed_file(lines)) << (lines.empty() ? "" : lines[0]);
  EXPECT_EQ(get("tasks/t.md"), note_);
  ASSERT_EQ(journal.unread.size(), 1u);
  EXPECT_EQ(journal.unread[0].file, kMissed);
}

}  // namespace
}  // namespace reapply_gap
}  // namespace brisol::rank
