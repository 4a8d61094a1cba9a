#include "notes/roll_forward.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "notes/journaled_write.hpp"
#include "notes/note_create.hpp"
#include "notes/note_ops.hpp"
#include "notes/note_writer.hpp"
#include "notes/unfinished_writes.hpp"
#include "platform/host_system.hpp"
#include "support/journal_lines.hpp"
#include "support/writer_test_vault.hpp"
#include "vault/writer_lock.hpp"

namespace brisol::writer_test {
namespace {

class RollForward : public WriterVault {
 protected:
  void SetUp() override {
    WriterVault::SetUp();
    put("tasks/a.md", "---\nid: task_000000000a\nstatus: active\n---\n");
    put("tasks/b.md", "---\nid: task_000000000b\ntitle: B\n---\n");
    put("tasks/c.md", "---\nid: task_000000000c\ntitle: C\n---\n");
    put("tasks/d.md", "---\nid: task_000000000d\ntitle: D\n---\nnotes\n");
  }

  static JsonValue record(std::string op, std::string path, std::string id, JsonValue old_value,
                          JsonValue new_value, std::optional<std::string> field = std::nullopt) {
    return testing::record_of({{"op", std::move(op)},
                               {"device", "DESK-7"},
                               {"path", std::move(path)},
                               {"id", std::move(id)},
                               {"old", std::move(old_value)},
                               {"new", std::move(new_value)},
                               {"field", field ? JsonValue(*field) : JsonValue()}});
  }

  // What a process killed right after journaling `records` leaves: its unfinished-writes file
  // (with the lines and the staged names) and the staged texts; none of the notes changed.
  // With `as_given`, the records go in as a pull appends another desktop's.
  void journal_then_die(std::vector<JsonValue> records,
                        const std::vector<std::pair<std::string, std::string>>& staged = {},
                        bool as_given = false) {
    auto lock = vault::lock_note_writer(vault());
    ASSERT_TRUE(lock);
    notes::JournaledWrite write(*lock, journal_);
    std::vector<fs::path> targets;
    for (const auto& [rel, text] : staged) targets.push_back(at(rel));
    ASSERT_FALSE(write.announce_staged(targets));
    for (const auto& [rel, text] : staged) {
      write_file(notes::staged_note_path(at(rel), fake_.pid), text);
    }
    for (JsonValue& r : records) {
      if (as_given) {
        ASSERT_TRUE(write.append_as_given(std::move(r)));
      } else {
        ASSERT_TRUE(journal::append_journal_record(journal_, std::move(r)));
      }
    }
    // Not committed: the copy stays, as a kill leaves it.
  }

  std::vector<std::string> left_in(std::string_view folder) const {
    std::vector<std::string> out;
    for (const std::string& name : testing::files_in(at(folder))) {
      if (name.starts_with(".")) out.push_back(name);
    }
    return out;
  }
};

TEST_F(RollForward, FinishesEveryJournaledChangeAKillLeftUndone) {
  const std::string new_text = "---\ntitle: New\nid: task_00000000ee\n---\nits body\n";
  journal_then_die(
      {
          record("create", "tasks/new.md", "task_00000000ee", nullptr,
                 JsonValue::object({{"title", "New"}, {"id", "task_00000000ee"}})),
          record("set", "tasks/a.md", "task_000000000a", "active", "done", "status"),
          record("move", "tasks/b.md", "task_000000000b", "tasks/b.md", "tasks/b2.md"),
          record("delete", "tasks/c.md", "task_000000000c", "tasks/c.md", "archive/c.md"),
          record("append_body", "tasks/d.md", "task_000000000d", nullptr, "call the TA"),
      },
      {{"tasks/new.md", new_text}});

  const auto lines = notes::finish_unfinished_writes(vault());
  const std::string ts = records().front()["ts"].get<std::string>();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "re-applied create tasks/new.md from journal " + ts,
                       "re-applied status on tasks/a.md from journal " + ts,
                       "re-applied move tasks/b.md to tasks/b2.md from journal " + ts,
                       "re-applied delete tasks/c.md to archive/c.md from journal " + ts,
                       "re-applied append_body on tasks/d.md from journal " + ts,
                   }));
  EXPECT_EQ(get("tasks/new.md"), new_text);  // the staged text, byte for byte
  EXPECT_EQ(get("tasks/a.md"), "---\r\nid: task_000000000a\r\nstatus: \"done\"\r\n---\r\n");
  EXPECT_FALSE(fs::exists(at("tasks/b.md")));
  EXPECT_TRUE(fs::exists(at("tasks/b2.md")));
  EXPECT_FALSE(fs::exists(at("tasks/c.md")));
  EXPECT_TRUE(fs::exists(at("archive/c.md")));
  EXPECT_EQ(get("tasks/d.md"),
            "---\r\nid: task_000000000d\r\ntitle: D\r\n---\r\nnotes\r\n\r\n> "
            "call the TA\r\n");
  // Nothing of the dead write is left, no record was added, and a second run finds nothing.
  EXPECT_EQ(left_in("state"), std::vector<std::string>{});
  EXPECT_EQ(left_in("tasks"), std::vector<std::string>{});
  EXPECT_EQ(record_count(), 5u);
  EXPECT_EQ(notes::finish_unfinished_writes(vault()), std::vector<std::string>{});
}

// A pull killed after it journaled another desktop's changes: where that desktop's create, move
// or archive puts a note is the sync's to settle from every record, so the finishing leaves the
// note where it stands; that desktop's set is finished on the note that carries its id, wherever
// it stands here.
TEST_F(RollForward, AnotherDesktopsChangesAreFinishedOnTheNoteWhereItStands) {
  put("archive/a-here.md", "---\nid: task_000000000e\nstatus: active\n---\n");
  auto pulled = [](JsonValue r) {
    r["device"] = "LAPTOP-2";
    return r;
  };
  journal_then_die({
      pulled(record("move", "tasks/b.md", "task_000000000b", "tasks/b.md", "tasks/b2.md")),
      pulled(record("delete", "tasks/c.md", "task_000000000c", "tasks/c.md", "archive/c.md")),
      pulled(record("set", "tasks/e.md", "task_000000000e", "active", "done", "status")),
  }, {}, true);
  const auto lines = notes::finish_unfinished_writes(vault());
  const std::string ts = records().front()["ts"].get<std::string>();
  EXPECT_EQ(lines,
            std::vector<std::string>{"re-applied status on archive/a-here.md from journal " + ts});
  EXPECT_TRUE(fs::exists(at("tasks/b.md")));
  EXPECT_TRUE(fs::exists(at("tasks/c.md")));
  EXPECT_EQ(get("archive/a-here.md"), "---\r\nid: task_000000000e\r\nstatus: \"done\"\r\n---\r\n");
  EXPECT_EQ(left_in("state"), std::vector<std::string>{});
}

TEST_F(RollForward, FinishesAChangeOnTheNoteWhereItsLaterMoveOfTheSameWriteTookIt) {
  // A pull moves its notes before it writes their fields: killed between the two, the note is
  // already at its new name (or in the archive) when its earlier set or append is finished.
  journal_then_die({
      record("set", "tasks/a.md", "task_000000000a", "active", "done", "status"),
      record("append_body", "tasks/d.md", "task_000000000d", nullptr, "call the TA"),
      record("set", "tasks/b.md", "task_000000000b", "B", "Bee", "title"),
      record("set", "tasks/c.md", "task_000000000c", "C", "See", "title"),
      record("move", "tasks/a.md", "task_000000000a", "tasks/a.md", "tasks/a2.md"),
      record("move", "tasks/a2.md", "task_000000000a", "tasks/a2.md", "tasks/a3.md"),
      record("delete", "tasks/d.md", "task_000000000d", "tasks/d.md", "archive/d.md"),
      record("move", "tasks/b.md", "task_000000000b", "tasks/b.md", "tasks/b2.md"),
      record("move", "tasks/c.md", "task_000000000c", "tasks/c.md", "tasks/C.md"),
  });
  // a.md went one move of two; d.md was archived; c.md was on its way to its new spelling (the
  // kill left it under the name beside it); b.md left for a name of its own, and its move's
  // destination is someone else's: the set is the note's at neither, and goes with it.
  fs::rename(at("tasks/a.md"), at("tasks/a2.md"));
  fs::create_directories(at("archive"));
  fs::rename(at("tasks/d.md"), at("archive/d.md"));
  fs::rename(at("tasks/b.md"), at("tasks/gone.md"));
  put("tasks/b2.md", "---\nid: task_00000000b2\ntitle: B\n---\n");
  fs::rename(at("tasks/c.md"), notes::respelling_path(at("tasks/c.md")));

  const auto lines = notes::finish_unfinished_writes(vault());
  const std::string ts = records().front()["ts"].get<std::string>();
  // Where names differ by letter case only, the old spelling still finds the note.
  const std::string c_now = platform::built_for_windows() ? "tasks/c.md" : "tasks/C.md";
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "re-applied move tasks/c.md to tasks/C.md from journal " + ts,
                       "re-applied status on tasks/a2.md from journal " + ts,
                       "re-applied append_body on archive/d.md from journal " + ts,
                       "re-applied title on " + c_now + " from journal " + ts,
                       "re-applied move tasks/a2.md to tasks/a3.md from journal " + ts,
                   }));
  EXPECT_EQ(get("tasks/C.md"), "---\r\nid: task_000000000c\r\ntitle: \"See\"\r\n---\r\n");
  EXPECT_FALSE(fs::exists(notes::respelling_path(at("tasks/c.md"))));
  EXPECT_EQ(get("tasks/a3.md"), "---\r\nid: task_000000000a\r\nstatus: \"done\"\r\n---\r\n");
  EXPECT_EQ(get("archive/d.md"),
            "---\r\nid: task_000000000d\r\ntitle: D\r\n---\r\nnotes\r\n\r\n> call the TA\r\n");
  EXPECT_EQ(get("tasks/b2.md"), "---\nid: task_00000000b2\ntitle: B\n---\n");
  EXPECT_EQ(get("tasks/gone.md"), "---\nid: task_000000000b\ntitle: B\n---\n");
  EXPECT_EQ(left_in("state"), std::vector<std::string>{});
}

TEST_F(RollForward, DoesNothingARecordNeverJournaledOrALaterChangeSpeaksAgainst) {
  // The kill came before the journal: only the copy holds the create, and its text is staged.
  write_file(at("state/.unfinished-" + std::to_string(fake_.pid) + "-900"),
             "\"tasks/never.md\"\r\n");
  write_file(notes::staged_note_path(at("tasks/never.md"), fake_.pid), "---\ntitle: N\n---\n");
  // Journaled, but the note moved on since: the student set the status again, the moved note's
  // name is taken, and the note to archive is no longer the record's (another id).
  put("tasks/b2.md", "---\nid: task_00000000b2\n---\n");
  put("tasks/c.md", "---\nid: task_00000000c2\n---\n");
  put("tasks/a.md", "---\nid: task_000000000a\nstatus: paused\n---\n");
  journal_then_die({
      record("set", "tasks/a.md", "task_000000000a", "active", "done", "status"),
      record("move", "tasks/b.md", "task_000000000b", "tasks/b.md", "tasks/b2.md"),
      record("delete", "tasks/c.md", "task_000000000c", "tasks/c.md", "archive/c.md"),
  });

  // Only the move says so: its destination is taken, and the journal puts the note back.
  const std::string ts = records().back()["ts"].get<std::string>();
  EXPECT_EQ(
      notes::finish_unfinished_writes(vault()),
      std::vector<std::string>{"unwritable: move tasks/b.md to tasks/b2.md from journal " + ts +
                               " not finished: tasks/b2.md is taken; the note stays at "
                               "tasks/b.md"});
  EXPECT_EQ(records().back()["path"], "tasks/b2.md");
  EXPECT_EQ(records().back()["new"], "tasks/b.md");
  EXPECT_FALSE(fs::exists(at("tasks/never.md")));
  EXPECT_EQ(get("tasks/a.md"), "---\nid: task_000000000a\nstatus: paused\n---\n");
  EXPECT_TRUE(fs::exists(at("tasks/b.md")));
  EXPECT_EQ(get("tasks/b2.md"), "---\nid: task_00000000b2\n---\n");
  EXPECT_TRUE(fs::exists(at("tasks/c.md")));
  EXPECT_EQ(left_in("state"), std::vector<std::string>{});
  EXPECT_EQ(left_in("tasks"), std::vector<std::string>{});
}

TEST_F(RollForward, TakesARecordForJournaledOnlyWhereADayFileHoldsItsWholeLine) {
  journal_then_die({record("set", "tasks/a.md", "task_000000000a", "active", "done", "status")});
  const std::string copy_name = left_in("state").at(0);
  const std::string copy = get("state/" + copy_name);
  const std::string day = "state/journal/" + testing::files_in(at("state/journal")).at(0);
  std::string line = get(day);
  ASSERT_TRUE(line.ends_with("\r\n"));
  line.resize(line.size() - 2);
  const std::string note = get("tasks/a.md");
  struct Case {
    const char* what;
    std::string day_file;
    bool finished;
  };
  const Case cases[] = {
      {"after a damaged line", "{\"ts\": \r\n" + line + "\r\n", true},
      {"last, without its line end", "x\n" + line, true},
      {"ended by a lone CR", "x\r" + line + "\r", true},
      {"cut short", line.substr(0, line.size() - 1) + "\r\n", false},
      {"behind other bytes", "x" + line + "\r\n", false},
      {"before other bytes", line + "x\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put(day, c.day_file);
    put("state/" + copy_name, copy);
    put("tasks/a.md", note);
    EXPECT_EQ(notes::finish_unfinished_writes(vault()).size(), c.finished ? 1u : 0u);
    EXPECT_EQ(get("tasks/a.md").find("done") != std::string::npos, c.finished);
    EXPECT_EQ(left_in("state"), std::vector<std::string>{});
  }
}

TEST_F(RollForward, AWriteIsJournaledWhenItsAppendWasTriedAndKeptWhenTheJournalCannotBeRead) {
  journal_then_die({record("set", "tasks/a.md", "task_000000000a", "active", "done", "status")});
  const std::string copy_name = left_in("state").at(0);
  const std::string copy = get("state/" + copy_name);
  const std::string day = "state/journal/" + testing::files_in(at("state/journal")).at(0);
  const std::string line = get(day);
  const std::string note = get("tasks/a.md");
  const std::string ts = records().back()["ts"].get<std::string>();
  struct Case {
    const char* what;
    bool tried;       // the copy says the append was tried
    bool day_folder;  // a folder stands where the day file is
    std::vector<std::string> lines;
    bool done;
    std::size_t records;
    bool copy_left;
  };
  const Case cases[] = {
      // The day file's write failed with nothing written: journaled from the copy, then done.
      {"tried, nothing in the day file",
       true,
       false,
       {"re-applied status on tasks/a.md from journal " + ts},
       true,
       1,
       false},
      // Killed before the append: it never happened.
      {"not tried, nothing in the day file", false, false, {}, false, 0, false},
      // The day file cannot be read: nothing is proved, everything stays.
      {"the day file unreadable",
       true,
       true,
       {"unwritable: " + day + " (not a regular file); state/" + copy_name +
        " is kept for the next run"},
       false,
       0,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(at(day));
    if (c.day_folder) {
      fs::create_directories(at(day));
    } else {
      put(day, "");
    }
    put("state/" + copy_name, c.tried ? copy + "[\"attempted\"]\r\n" : copy);
    put("tasks/a.md", note);
    EXPECT_EQ(notes::finish_unfinished_writes(vault()), c.lines);
    EXPECT_EQ(get("tasks/a.md").find("done") != std::string::npos, c.done);
    if (!c.day_folder) {
      EXPECT_EQ(get(day), c.records == 1 ? line : "");
    }
    EXPECT_EQ(left_in("state"),
              c.copy_left ? std::vector<std::string>{copy_name} : std::vector<std::string>{});
  }
}

TEST_F(RollForward, NeverBringsBackWhatTheStudentRemovedAfterItLanded) {
  // Made whole by the writers, then deleted and moved back by hand: no write is unfinished, so
  // the journal's create and move are history, not work left to do.
  ASSERT_TRUE(
      notes::create_note(vault(), "tasks/made.md", "---\ntitle: M\n---\n", student(), journal_));
  ASSERT_TRUE(notes::move_note(vault(), "tasks/b.md", "tasks/b2.md", student(), journal_));
  ASSERT_TRUE(notes::delete_note(vault(), "tasks/c.md", student(), journal_));
  fs::remove(at("tasks/made.md"));
  fs::rename(at("tasks/b2.md"), at("tasks/b.md"));
  fs::rename(at("archive/c.md"), at("tasks/c.md"));

  EXPECT_EQ(notes::finish_unfinished_writes(vault()), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(at("tasks/made.md")));
  EXPECT_TRUE(fs::exists(at("tasks/b.md")));
  EXPECT_TRUE(fs::exists(at("tasks/c.md")));
  EXPECT_EQ(left_in("state"), std::vector<std::string>{});
  EXPECT_EQ(left_in("tasks"), std::vector<std::string>{});
}

TEST_F(RollForward, AWriteTheFileSystemRefusesAfterItsRecordIsTriedAgainByTheNextRun) {
  // The temporary name the rewrite goes through is taken by a folder (not empty, so that the
  // failed write cannot clear it away): the record is journaled, the note cannot be replaced.
  const fs::path blocker = at("tasks") / (".a.md.tmp" + std::to_string(testing::test_process_id()));
  put(fs::relative(blocker / "x", vault()).string(), "x");
  const std::pair<std::string_view, std::string_view> done{"status", "done"};
  auto set = notes::set_note_fields_cloned(vault(), "tasks/a.md", {&done, 1}, student(), journal_);
  ASSERT_FALSE(set.has_value());
  EXPECT_TRUE(set.error().text().starts_with("io: tasks/a.md: ")) << set.error().text();
  EXPECT_TRUE(set.error().text().ends_with(notes::kJournaledSuffix)) << set.error().text();
  EXPECT_EQ(records().back()["new"], "done");
  EXPECT_EQ(get("tasks/a.md"), "---\nid: task_000000000a\nstatus: active\n---\n");

  // Still refused: reported again, and left for the run after.
  const std::string ts = records().back()["ts"].get<std::string>();
  const std::vector<std::string> refused = notes::finish_unfinished_writes(vault());
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_TRUE(refused[0].starts_with("unwritable: tasks/a.md (io: tasks/a.md: ")) << refused[0];
  EXPECT_TRUE(refused[0].ends_with(") from journal " + ts + "; state/" + left_in("state").at(0) +
                                   " is kept for the next run"))
      << refused[0];
  fs::remove_all(blocker);
  EXPECT_EQ(notes::finish_unfinished_writes(vault()),
            std::vector<std::string>{"re-applied status on tasks/a.md from journal " + ts});
  // In the set writer's own form, not the quoted one a value read back from the record gives.
  EXPECT_EQ(get("tasks/a.md"), "---\r\nid: task_000000000a\r\nstatus: done\r\n---\r\n");
  EXPECT_EQ(left_in("state"), std::vector<std::string>{});
  EXPECT_EQ(record_count(), 1u);
}

}  // namespace
}  // namespace brisol::writer_test
