#include "rank/reapply.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

#include "journal/journal_digest.hpp"
#include "notes/write_back.hpp"
#include "rank/reapply_check.hpp"
#include "text/canonical_json.hpp"
#include "support/passes_test_vault.hpp"

namespace brisol::rank {
namespace {

namespace fs = std::filesystem;
using passes_test::PassesVault;

constexpr std::string_view kId = "task_0123456789";

class Reapply : public PassesVault {
 protected:
  std::vector<std::string> run() {
    journal::Journal journal = journal::journal_open(vault());
    return reapply_journal(vault(), journal);
  }
  void due_set(std::string ts, JsonValue old_value, JsonValue new_value) {
    journal_line(set_record(std::move(ts), std::string(kId), "tasks/t.md", "due",
                            std::move(old_value), std::move(new_value)));
  }
  static std::string task_text(std::string_view due) {
    return fmt::format("---\nid: {}\ntitle: T\ndue: {}\n---\nbody\n", kId, due);
  }
  void task(std::string_view due) { put("tasks/t.md", task_text(due)); }
};

TEST_F(Reapply, WritesBackALostEngineChangeWithoutAJournalRecord) {
  due_set("2026-03-02T10:00:00.000Z", "2026-03-01", "2026-03-04");
  task("2026-03-01");
  EXPECT_EQ(run(), (std::vector<std::string>{
                       "re-applied due on tasks/t.md from journal 2026-03-02T10:00:00.000Z"}));
  EXPECT_EQ(get("tasks/t.md"),
            "---\r\nid: task_0123456789\r\ntitle: T\r\ndue: 2026-03-04\r\n---\r\nbody\r\n");
  EXPECT_EQ(records().size(), 1u);
  EXPECT_TRUE(run().empty());
}

// A run that finds nothing to re-apply leaves its verdicts: a later run takes them for a note
// that has not changed since, and looks at the note again once it has.
TEST_F(Reapply, AVerdictNeverHidesANoteThatLostItsChangeLater) {
  due_set("2026-03-02T10:00:00.000Z", "2026-03-01", "2026-03-04");
  task("2026-03-04");
  EXPECT_TRUE(run().empty());
  const fs::path check = reapply_check_path(vault());
  ASSERT_NE(get("state/.reapply-check").find("\ttasks/t.md\n"), std::string::npos);
  fs::last_write_time(check, fs::file_time_type::clock::now() + std::chrono::seconds(5));
  const auto written = fs::last_write_time(check);
  EXPECT_TRUE(run().empty());
  EXPECT_EQ(fs::last_write_time(check), written);  // nothing changed: not written again
  // A sync brought back the old value (the same size: the time set apart tells the change).
  testing::rewrite_restamped(vault() / "tasks/t.md", task_text("2026-03-01"));
  EXPECT_EQ(run(), (std::vector<std::string>{
                       "re-applied due on tasks/t.md from journal 2026-03-02T10:00:00.000Z"}));
  EXPECT_NE(get("tasks/t.md").find("due: 2026-03-04\r\n"), std::string::npos);
}

// Another process journals a newer set of the field after the run read the journal, and its
// note write is still to come: the run's record is older than that write and is not written
// back (the note is decided again next run, against the newer record).
TEST_F(Reapply, ARecordOlderThanAWriteJournaledDuringTheRunIsNeverWrittenBack) {
  due_set("2026-03-02T10:00:00.000Z", "2026-03-01", "2026-03-04");
  task("2026-03-01");
  journal::Journal journal = journal::journal_open(vault());
  ASSERT_EQ(journal::journal_digest(journal).recent_sets.size(),
            1u);  // the run's read of the journal
  due_set("2026-03-05T10:00:00.000Z", "2026-03-01", "2026-03-09");
  const std::string before = get("tasks/t.md");
  EXPECT_TRUE(reapply_journal(vault(), journal).empty());
  EXPECT_EQ(get("tasks/t.md"), before);
}

TEST_F(Reapply, LeavesNotesThatHoldTheNewOrAnotherValue) {
  due_set("2026-03-02T10:00:00.000Z", "2026-03-01", "2026-03-04");
  for (std::string_view due : {"2026-03-04", "2026-03-07", "null"}) {
    task(due);
    const std::string before = get("tasks/t.md");
    EXPECT_TRUE(run().empty()) << due;
    EXPECT_EQ(get("tasks/t.md"), before) << due;
  }
}

TEST_F(Reapply, OnlyTheNewestChangeOfAFieldCounts) {
  due_set("2026-03-02T10:00:00.000Z", "2026-03-01", "2026-03-04");
  due_set("2026-03-03T10:00:00.000Z", "2026-03-04", "2026-03-05");
  task("2026-03-01");
  EXPECT_TRUE(run().empty());
  task("2026-03-04");
  EXPECT_EQ(run().size(), 1u);
  EXPECT_NE(get("tasks/t.md").find("due: 2026-03-05\r\n"), std::string::npos);
}

TEST_F(Reapply, LooksOnlyAtTheLast200FieldSets) {
  due_set("2026-03-01T00:00:00.000Z", "2026-03-01", "2026-03-04");
  auto other = [&](int i) {
    journal_line(set_record(fmt::format("2026-03-02T00:{:02}:{:02}.000Z", i / 60, i % 60),
                            "task_aaaaaaaaaa", "tasks/other.md", "status", "open", "done"));
  };
  for (int i = 0; i < 199; ++i) other(i);
  task("2026-03-01");
  EXPECT_EQ(run().size(), 1u);
  other(199);
  task("2026-03-01");
  EXPECT_TRUE(run().empty());
}

TEST_F(Reapply, SkipsRecordsItMustNotWrite) {
  task("2026-03-01");
  put("tasks/u.md", "---\nid: task_aaaaaaaaaa\ntitle: U\n---\n");
  // A change of the id itself: the note holding the old id would take another note's id.
  journal_line(set_record("2026-03-02T10:00:00.000Z", std::string(kId), "tasks/t.md", "id",
                          std::string(kId), "task_aaaaaaaaaa"));
  // Field names whose line is not their own key line (another key, a comment, a list item), and
  // a value that does not fit on one line.
  journal_line(set_record("2026-03-02T10:00:01.000Z", std::string(kId), "tasks/t.md",
                          "title: x\nstatus", nullptr, "y"));
  journal_line(
      set_record("2026-03-02T10:00:02.000Z", std::string(kId), "tasks/t.md", "#x", nullptr, "y"));
  journal_line(
      set_record("2026-03-02T10:00:03.000Z", std::string(kId), "tasks/t.md", "- x", nullptr, "y"));
  journal_line(set_record("2026-03-02T10:00:04.000Z", std::string(kId), "tasks/t.md", "title", "T",
                          "a\u2028b"));
  // A note that no longer carries the id, and an id no note carries.
  journal_line(set_record("2026-03-02T10:00:05.000Z", "task_bbbbbbbbbb", "tasks/gone.md", "title",
                          nullptr, "y"));
  const std::string before = get("tasks/t.md");
  EXPECT_TRUE(run().empty());
  EXPECT_EQ(get("tasks/t.md"), before);
}

// The note writer accepts any name that is its own key line, so a lost write of such a field
// is written back like any other, and the roll-forward answers the same names the same way.
TEST_F(Reapply, WritesBackEveryFieldTheWriterCouldHaveWritten) {
  for (std::string_view name : {"due", "due date", "effort_hours", "x-1", "_private", "9lives",
                                "-x", "a:b", "a#", "caf\u00e9", "\u00e9t\u00e9", "\u0661a"}) {
    EXPECT_TRUE(notes::is_writable_journaled_field(name)) << name;
  }
  for (std::string_view name :
       {"", "id", "a: b", "#a", "- a", "a\nb", " a", "a ", "[a]", "{a}", "a\u2028b", "? a"}) {
    EXPECT_FALSE(notes::is_writable_journaled_field(name)) << name;
  }
  put("tasks/t.md", "---\nid: task_0123456789\ntitle: T\ndue date: 2026-03-01\n---\n");
  journal_line(set_record("2026-03-02T10:00:00.000Z", std::string(kId), "tasks/t.md", "due date",
                          "2026-03-01", "2026-03-04"));
  EXPECT_EQ(run(), (std::vector<std::string>{"re-applied due date on tasks/t.md from journal "
                                             "2026-03-02T10:00:00.000Z"}));
  EXPECT_EQ(get("tasks/t.md"),
            "---\r\nid: task_0123456789\r\ntitle: T\r\ndue date: 2026-03-04\r\n---\r\n");
}

TEST_F(Reapply, JudgmentObjectIsWrittenAsOneFlowLine) {
  put("tasks/t.md", "---\nid: task_0123456789\neffort_hours: 2\n---\n");
  const JsonValue stamp = {{"actor", "agent:judge"},
                           {"at", "2026-03-02T10:00:00.000Z"},
                           {"fields", {"effort_hours"}},
                           {"inputs", JsonValue::object()},
                           {"run_id", nullptr}};
  journal_line(set_record("2026-03-02T10:00:00.000Z", std::string(kId), "tasks/t.md", "judgment",
                          nullptr, stamp));
  EXPECT_EQ(run(), (std::vector<std::string>{
                       "re-applied judgment on tasks/t.md from journal 2026-03-02T10:00:00.000Z"}));
  EXPECT_EQ(get("tasks/t.md"),
            "---\r\nid: task_0123456789\r\neffort_hours: 2\r\njudgment: {actor: 'agent:judge', "
            "at: '2026-03-02T10:00:00.000Z', fields: [effort_hours], inputs: {}, run_id: null}"
            "\r\n---\r\n");
}

}  // namespace
}  // namespace brisol::rank

namespace brisol::rank {
namespace {

// One journal record of note `id` at `path` by `device`: a set of `field` (to `value`), or a move
// to `value` when `field` is empty.
journal::JournalRecord copy_case_record(int seq, std::string device, std::string id,
                                        std::string path, std::string field, JsonValue value,
                                        JsonValue old_value = nullptr) {
  JsonValue r = {{"ts", fmt::format("2026-03-04T08:00:{:02}.000Z", seq)},
                 {"device", std::move(device)},
                 {"actor", "student"},
                 {"via", "cli"},
                 {"op", field.empty() ? "move" : "set"},
                 {"id", std::move(id)},
                 {"path", std::move(path)},
                 {"field", field.empty() ? JsonValue(nullptr) : JsonValue(field)},
                 {"old", std::move(old_value)},
                 {"new", std::move(value)},
                 {"evidence", nullptr},
                 {"run_id", nullptr},
                 {"seq", seq}};
  return journal::JournalRecord::from_line(canonical_json(r)).value();
}

// Which writes the repair of a copy at tasks/c.md (its id taken away from task_x by desk-a) makes
// the copy's: only desk-a's sets of task_x at tasks/c.md, after the note itself last stood there
// and before the repair.
TEST(RepairedCopyWrites, OnlyTheCopysWritesBeforeItsRepair) {
  const journal::JournalRecords records = {
      copy_case_record(1, "desk-a", "task_x", "tasks/c.md", "due", "2026-03-05"),  // the note's
      copy_case_record(2, "desk-a", "task_x", "tasks/c.md", "", "tasks/n.md"),     // moved away
      copy_case_record(3, "desk-a", "task_x", "tasks/c.md", "due", "2026-03-06"),  // the copy's
      copy_case_record(4, "desk-b", "task_x", "tasks/c.md", "due", "2026-03-07"),  // another desk
      copy_case_record(5, "desk-a", "task_x", "tasks/n.md", "due", "2026-03-08"),  // the note's
      copy_case_record(6, "desk-a", "task_x", "tasks/c.md", "id", "task_y", "task_x"),
      copy_case_record(7, "desk-a", "task_y", "tasks/c.md", "due", "2026-03-09"),  // the copy's own
  };
  const auto copy_writes = repaired_copy_writes(records);
  std::vector<int> found;
  for (const journal::JournalRecord& record : records) {
    if (copy_writes.contains(std::string(record.line()))) {
      found.push_back(static_cast<int>(record.seq()));
    }
  }
  EXPECT_EQ(found, std::vector<int>{3});
}

}  // namespace
}  // namespace brisol::rank
