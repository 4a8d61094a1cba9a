/*
 * Runs write_coursework_tasks on a temporary vault with clock and time zone held still, and
 * compares the report lines, the note files, the ledger and the journal. Tests seed notes with
 * put() or ledger entries directly, call write() with items built by zy(), then read the files
 * back. Whether a past item is archived depends on the fixed day and on what was seeded, so a
 * changed seed can move a note to the other folder. The last test checks the due texts alone.
 */
#include "coursework/task_writer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "courses/ingest_seen.hpp"
#include "support/fake_platform.hpp"
#include "support/support.hpp"
#include "support/test_dates.hpp"
#include "text/dates.hpp"

namespace brisol::coursework {
namespace {

namespace fs = std::filesystem;
namespace chr = std::chrono;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using Lines = std::vector<std::string>;

// The actor given here is replaced for each item: the journal shows agent:coursework.zybooks, as
// the first test checks.
const vault::WriteCtx kCtx{"agent:brisol.coursework", "cli", "coursework-2025-03-21T13:00:00Z"};

// An item of the source zybooks with course CS 101, unless a test changes either. It is due at
// 23:59, the time a date alone stands for, so a note due 2025-03-01 agrees with an item for that
// day. Its 1.5 hours are marked vendor and so may replace a vendor effort in a note.
CourseworkItem zy(std::string uid, std::string slug, std::string title, chr::year_month_day due,
                  std::optional<std::string> course = "CS 101") {
  CourseworkItem item;
  item.uid = std::move(uid);
  item.slug = std::move(slug);
  item.title = std::move(title);
  item.course = std::move(course);
  item.due = CivilDateTime::at(due, 23, 59);
  item.effort_hours = 1.5;
  item.effort_confidence = "medium";
  item.effort_source = "vendor";
  item.importance = 3;
  item.importance_reason = "zyBooks participation";
  item.progress = 40;
  item.created_by = "zybooks";
  item.body = "Sections 3.1-3.4";
  return item;
}

// The note as written, without its stamped id line.
std::string without_task_id(const std::string& text) {
  // The search for the end starts two characters on, past the line break that opens the match;
  // otherwise it would find that same break and remove nothing. Text without an id line comes back
  // as it is.
  const auto at = text.find("\r\nid: ");
  if (at == std::string::npos) return text;
  return text.substr(0, at) + text.substr(text.find("\r\n", at + 2));
}

// Today is 2025-03-21 in Chicago (08:00) and in the computer's zone (UTC, 13:00).
class TaskWriter : public ::testing::Test {
 protected:
  // The vault's zone comes from config/ingest.yaml, the ledger's from the fake platform. At this
  // hour both are on 21 March, so the past check and the ledger dates agree.
  TaskWriter() {
    fake_.clock = chr::sys_days{ymd(2025, 3, 21)} + chr::hours{13};
    fake_.zone = "UTC";
    write_file(vault_ / "config/ingest.yaml", "timezone: America/Chicago\n");
  }
  std::expected<Lines, std::string> write(const std::vector<CourseworkItem>& items,
                                          bool dry_run = false) {
    return write_coursework_tasks(items, vault_.path(), dry_run, kCtx);
  }
  std::string file(std::string_view rel) { return read_file(vault_ / rel); }
  void put(std::string_view rel, std::string_view text) { write_file(vault_ / rel, text); }
  // Joins all journal files, or gives an empty text when there is no journal folder. Directory
  // order is unspecified, so use it to look for a passage or to compare two readings of an
  // unchanged folder.
  std::string journal() {
    std::string all;
    if (!fs::exists(vault_ / "state/journal")) return all;
    for (const auto& entry : fs::directory_iterator(vault_ / "state/journal")) {
      all += read_file(entry.path());
    }
    return all;
  }

  platform::FakePlatform fake_;
  // Refers to fake_ and so has to be declared after it: members are built in order and destroyed
  // in reverse, which ends this scope while fake_ still exists.
  platform::ScopedPlatform scoped_{fake_};
  TempDir vault_;
};

// The vault holds no notes and no ledger, so the source is new. Chapter 1 was due yesterday, 20
// March, and is archived; Chapter 2 is due today and becomes an active task.
TEST_F(TaskWriter, FirstRunArchivesPastItemsOfNewSourcesAndLedgersEveryUid) {
  const auto lines = write({zy("zybooks:1", "cs-101-ch-1", "Chapter 1", ymd(2025, 3, 20)),
                            zy("zybooks:2", "cs-101-ch-2", "Chapter \"2\"", ymd(2025, 3, 21))});
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, (Lines{"archived (imported-past) cs-101-ch-1", "created cs-101-ch-2",
                           "coursework: 1 item(s) already past were archived from a source seen "
                           "for the first time"}));
  // The imported-past form differs from the active one below in three places: the archived status,
  // its reason, and needs_enrichment: false ahead of created_by.
  EXPECT_EQ(without_task_id(file("archive/cs-101-ch-1.md")),
            "---\r\n"
            "title: \"Chapter 1\"\r\n"
            "course: \"CS 101\"\r\n"
            "domain: school\r\n"
            "due: 2025-03-20T23:59\r\n"
            "effort_hours: 1.5\r\n"
            "effort_confidence: medium\r\n"
            "effort_source: vendor\r\n"
            "importance: 3\r\n"
            "importance_reason: \"zyBooks participation\"\r\n"
            "status: archived\r\n"
            "archived_reason: imported-past\r\n"
            "progress: 40\r\n"
            "needs_enrichment: false\r\n"
            "created_by: zybooks\r\n"
            "source_uid: \"zybooks:1\"\r\n"
            "---\r\n"
            "\r\n"
            "Sections 3.1-3.4\r\n");
  // The quotes within the title are escaped, since the whole title is written as a quoted text.
  EXPECT_EQ(without_task_id(file("tasks/cs-101-ch-2.md")),
            "---\r\n"
            "title: \"Chapter \\\"2\\\"\"\r\n"
            "course: \"CS 101\"\r\n"
            "domain: school\r\n"
            "due: 2025-03-21T23:59\r\n"
            "effort_hours: 1.5\r\n"
            "effort_confidence: medium\r\n"
            "effort_source: vendor\r\n"
            "importance: 3\r\n"
            "importance_reason: \"zyBooks participation\"\r\n"
            "status: active\r\n"
            "progress: 40\r\n"
            "created_by: zybooks\r\n"
            "source_uid: \"zybooks:2\"\r\n"
            "---\r\n"
            "\r\n"
            "Sections 3.1-3.4\r\n");
  // The archived item is in the ledger as well, so deleting its note later does not bring it back.
  EXPECT_EQ(courses::read_ingest_seen(vault_.path()),
            (courses::IngestSeenLedger{"zybooks:1", "zybooks:2"}));
  EXPECT_NE(file("state/ingest-seen.md")
                .find("- zybooks:1 \xc2\xb7 Chapter 1 \xc2\xb7 first seen "
                      "2025-03-21\r\n"),
            std::string::npos);
  EXPECT_NE(journal().find("\"actor\": \"agent:coursework.zybooks\""), std::string::npos);
}

// Both items due on 1 March are past, yet they go to tasks/ because their sources are known. The
// ledger entry of zybooks:gone is enough for zybooks with CS 101; the vhl item has neither note
// nor entry, so its source is found by reading the notes in the vault.
TEST_F(TaskWriter, KnownSourcesDeletedUidsAndRepeatedSlugs) {
  // The vault already holds a zyBooks note of CS 101 and a vhl note without a course.
  put("tasks/old.md", "---\ntitle: Old\ncreated_by: zybooks\ncourse: CS 101\n---\n");
  // A null course here matches the empty course of the vhl item below, and a note in archive/
  // counts as much as one in tasks/.
  put("archive/older.md", "---\ntitle: Older\ncreated_by: vhl\ncourse: null\n---\n");
  // A ledger entry without a note is how a deleted task looks to the writer.
  ASSERT_TRUE(courses::append_ingest_seen(vault_.path(), "zybooks:gone", "Gone", "2025-03-01"));
  CourseworkItem vhl = zy("vhl:1", "lesson-1", "Lesson 1", ymd(2025, 3, 1), "");
  vhl.created_by = "vhl";
  const auto lines = write({zy("zybooks:9", "ch-9", "Chapter 9", ymd(2025, 3, 1)), vhl,
                            zy("zybooks:gone", "gone", "Gone\nfor good", ymd(2025, 4, 1)),
                            zy("zybooks:10", "ch", "Ch A", ymd(2025, 4, 1)),
                            zy("zybooks:11", "ch", "Ch B", ymd(2025, 4, 2))});
  ASSERT_TRUE(lines) << lines.error();
  // The deleted item's title has lost its line break in the report. The second item with slug ch
  // finds ch.md taken and gets ch-2.
  EXPECT_EQ(*lines,
            (Lines{"created ch-9", "created lesson-1", "skipped (deleted earlier): Gone for good",
                   "created ch", "created ch-2"}));
  EXPECT_NE(file("tasks/ch-2.md").find("title: \"Ch B\"\r\n"), std::string::npos);
  EXPECT_NE(file("tasks/lesson-1.md").find("course: null\r\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(vault_ / "tasks/gone.md"));
}

// Each seeded note stands for one case, tied to its item by source_uid. All uids have notes
// already, so the slug x of the items is not used.
TEST_F(TaskWriter, KnownTasksAreUpdatedOnlyWhereTheyDiffer) {
  // Nothing changes here: the date alone means 23:59, and the effort of 2 is an estimate, which
  // the vendor's 1.5 does not replace.
  put("tasks/same.md",
      "---\ntitle: Same\ndue: 2025-03-01\neffort_hours: 2\neffort_source: estimate\n"
      "status: active\nsource_uid: zybooks:1\n---\n");
  // Title, due and effort all differ. The note has no status and so counts as active.
  put("tasks/moved.md",
      "---\ntitle: Old title\ndue: 2025-03-01\neffort_hours: '2'\neffort_source: vendor\n"
      "source_uid: zybooks:2\n---\n");
  // A due that does not read is replaced. With no effort_source in the note, the vendor effort is
  // not added.
  put("tasks/bad-due.md", "---\ntitle: Bad\ndue: soon\nsource_uid: zybooks:3\n---\n");
  put("tasks/done.md", "---\ntitle: Done\nstatus: done\nsource_uid: zybooks:4\n---\n");
  // This note has no status, so it would count as active; lying in archive/ is what keeps it from
  // being updated.
  put("archive/filed.md", "---\ntitle: Filed\nsource_uid: zybooks:5\n---\n");
  // The frontmatter does not parse, yet the uid is still tied to this file: the item is reported
  // as unreadable and no second note is made.
  put("tasks/broken.md", "---\ntitle: [unclosed\nsource_uid: zybooks:6\n---\n");
  put("tasks/vendor-same.md",
      "---\ntitle: V\ndue: 2025-03-01T23:59\neffort_hours: 1.5\neffort_source: vendor\n"
      "source_uid: zybooks:7\n---\n");

  std::vector<CourseworkItem> items = {
      zy("zybooks:1", "x", "Same", ymd(2025, 3, 1)),
      zy("zybooks:2", "x", "New title", ymd(2025, 3, 2)),
      zy("zybooks:3", "x", "Bad", ymd(2025, 3, 1)),
      zy("zybooks:4", "x", "Done renamed", ymd(2025, 5, 1)),
      zy("zybooks:5", "x", "Filed renamed", ymd(2025, 5, 1)),
      zy("zybooks:6", "x", "Broken", ymd(2025, 5, 1)),
      zy("zybooks:7", "x", "V", ymd(2025, 3, 1)),
  };
  const std::string done_before = file("tasks/done.md");
  const std::string filed_before = file("archive/filed.md");

  // The dry run comes first, on the same vault, and must leave it as it was so that the real run
  // reports the same changes.
  const auto dry = write(items, true);
  ASSERT_TRUE(dry) << dry.error();
  EXPECT_EQ(*dry, (Lines{"would update moved: due, effort_hours, title",
                         "would update bad-due: due", "skipped (unreadable): broken"}));
  // Neither the ledger nor the journal has been written.
  EXPECT_FALSE(fs::exists(vault_ / "state"));

  ::testing::internal::CaptureStdout();
  const auto lines = write(items);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, (Lines{"updated moved: due, effort_hours, title", "updated bad-due: due",
                           "skipped (unreadable): broken"}));
  // The whole file is compared: no status or course line was added, source_uid keeps its unquoted
  // form, and the line ends have become CR LF.
  EXPECT_EQ(file("tasks/moved.md"),
            "---\r\ntitle: \"New title\"\r\ndue: 2025-03-02T23:59\r\neffort_hours: 1.5\r\n"
            "effort_source: vendor\r\nsource_uid: zybooks:2\r\n---\r\n");
  EXPECT_NE(file("tasks/bad-due.md").find("due: 2025-03-01T23:59"), std::string::npos);
  EXPECT_EQ(file("tasks/done.md"), done_before);
  EXPECT_EQ(file("archive/filed.md"), filed_before);
  // Every known uid is ledgered, the untouched ones included; a second run changes nothing.
  EXPECT_EQ(courses::read_ingest_seen(vault_.path()).value().size(), 6u);
  const std::string journal_before = journal();
  ::testing::internal::CaptureStdout();
  const auto again = write(items);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(again);
  // The rewritten due of bad-due now reads and agrees, so the unreadable note is all that is left
  // to report.
  EXPECT_EQ(*again, (Lines{"skipped (unreadable): broken"}));
  EXPECT_EQ(journal(), journal_before);
}

// The item of 1 March belongs to a source not seen before and would be archived; the one of 30
// March lies ahead. The summary line appears in a dry run too, though nothing was moved.
TEST_F(TaskWriter, DryRunMakesOnlyTasksFolderAndWouldLines) {
  const auto lines = write(
      {zy("zybooks:1", "a", "A", ymd(2025, 3, 1)), zy("zybooks:2", "b", "B", ymd(2025, 3, 30))},
      true);
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, (Lines{"would archive (imported-past) a (due 2025-03-01T23:59)",
                           "would create b (due 2025-03-30T23:59)",
                           "coursework: 1 item(s) already past were archived from a source seen "
                           "for the first time"}));
  EXPECT_TRUE(fs::is_directory(vault_ / "tasks"));
  EXPECT_TRUE(fs::is_empty(vault_ / "tasks"));
  // archive/ is made only when a note is really about to be written there, whereas tasks/ is made
  // in a dry run as well.
  EXPECT_FALSE(fs::exists(vault_ / "archive"));
  EXPECT_FALSE(fs::exists(vault_ / "state"));
}

// Title and body hold placeholder names themselves. If filled-in text were scanned again, {body}
// in the title would be replaced by the body, and {title} in the body by the title.
TEST_F(TaskWriter, TemplateValuesAreNeverScannedAgain) {
  CourseworkItem item = zy("zybooks:1", "t", "{body} and {due}", ymd(2025, 4, 1));
  item.body = "Body with {title}";
  const auto lines = write({item});
  ASSERT_TRUE(lines) << lines.error();
  const std::string text = file("tasks/t.md");
  EXPECT_NE(text.find("title: \"{body} and {due}\"\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n\r\nBody with {title}\r\n"), std::string::npos);
}

// A plain file named tasks keeps the folder from being made, which ends the run before the item is
// reached. The message is the system's own, so the test asks only that there is one.
TEST_F(TaskWriter, FailuresEndTheWriterWithTheirText) {
  put("tasks", "a file where the folder should be");
  const auto lines = write({zy("zybooks:1", "a", "A", ymd(2025, 4, 1))});
  ASSERT_FALSE(lines);
  EXPECT_FALSE(lines.error().empty());
}

TEST(TaskWriterTexts, DueTexts) {
  EXPECT_EQ(format_due_text(ymd(2025, 3, 1)), "2025-03-01");
  // 9:05:59 gives 09:05: the hour is padded to two digits and the seconds are cut off, not rounded
  // up.
  EXPECT_EQ(format_due_text(CivilDateTime::at(ymd(2025, 3, 1), 9, 5, 59)), "2025-03-01T09:05");
}

}  // namespace
}  // namespace brisol::coursework
