#include "sync/sync_notes.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "notes/note_ops.hpp"
#include "platform/host_system.hpp"
#include "platform/platform.hpp"
#include "support/fake_platform.hpp"
#include "support/support.hpp"
#include "support/windows_skips.hpp"
#include "sync/sync_rules.hpp"
#include "text/canonical_json.hpp"
#include "text/text_forms.hpp"

namespace brisol::sync {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

PulledNote text(std::string path, std::string body) {
  return {"laptop", std::move(path), std::move(body)};
}
PulledNote marker(std::string path) { return {"laptop", std::move(path), std::nullopt}; }

std::string task(std::string_view id, std::string_view title) {
  return fmt::format("---\nid: {}\ntitle: {}\n---\nBody\n", id, title);
}

class CloudSyncNotes : public ::testing::Test {
 protected:
  CloudSyncNotes() : scoped_(init()) {}

  ReconcileOutcome pull(std::vector<PulledNote> notes,
                        std::map<std::string, std::string> pushed = {},
                        std::vector<JsonValue> records = {}) {
    ReconcileInput input;
    input.vault = dir_.path();
    input.notes = std::move(notes);
    for (JsonValue& r : records) {
      const std::size_t size = canonical_json(r).size();
      input.records.push_back({"laptop", std::move(r), size});
    }
    input.ctx = vault::WriteCtx{"agent:brisol.sync", "local-runner", std::nullopt};
    input.pushed_notes = std::move(pushed);
    journal::Journal journal = journal::journal_open(dir_.path());
    return apply_pulled_changes(std::move(input), journal).value();
  }

  // The names in a folder, sorted.
  std::vector<std::string> names(std::string_view folder) const {
    std::vector<std::string> out;
    if (!fs::exists(dir_ / folder)) return out;
    for (const auto& e : fs::directory_iterator(dir_ / folder)) {
      out.push_back(e.path().filename().string());
    }
    std::ranges::sort(out);
    return out;
  }

  testing::TempDir dir_;

 private:
  platform::FakePlatform& init() {
    fake_.clock = std::chrono::sys_days(std::chrono::year(2026) / 3 / 4) + std::chrono::hours(8);
    fake_.environment["BRISOL_DEVICE"] = "desk";
    return fake_;
  }
  platform::FakePlatform fake_;
  platform::ScopedPlatform scoped_;
};

// A marker moves nothing by itself (the records say which note left its path, and where to); a
// text makes a note only where none carries its id, never over anything, and the pull journals
// that it placed it.
TEST_F(CloudSyncNotes, MarkersMoveNothingAndTextsNeverOverwrite) {
  write_file(dir_ / "tasks/a.md", task("task_aaaaaaaaaa", "A"));
  write_file(dir_ / "tasks/b.md", task("task_bbbbbbbbbb", "B"));
  write_file(dir_ / "archive/old.md", task("task_cccccccccc", "Old"));
  const std::string card =
      "---\nid: appr_0000000001\ntype: approval\nkind: amend\ncreated_by: agent:brisol.sync\n"
      "status: pending\n---\n";
  const ReconcileOutcome out = pull({
      text("tasks/new.md", "---\nid: task_dddddddddd\ntitle: New\n---\nLine one\nLine two\n"),
      marker("tasks/a.md"),
      marker("tasks/missing.md"),
      marker("archive/old.md"),
      text("tasks/b.md", task("task_bbbbbbbbbb", "Changed elsewhere")),
      text("tasks/c.md", task("task_bbbbbbbbbb", "B under another name")),
      text("approvals/sync-card.md", card),
      text("approvals/ask.md", "---\nid: appr_0000000002\nkind: commitment-ask\n---\n"),
      text("tasks/../../x.md", task("task_eeeeeeeeee", "Out")),
      marker("config/cloud.md"),
  });
  EXPECT_EQ(read_file(dir_ / "tasks/a.md"), task("task_aaaaaaaaaa", "A"));
  EXPECT_EQ(names("archive"), std::vector<std::string>{"old.md"});
  EXPECT_EQ(names("tasks"), (std::vector<std::string>{"a.md", "b.md", "new.md"}));
  EXPECT_EQ(read_file(dir_ / "tasks/b.md"), task("task_bbbbbbbbbb", "B"));
  EXPECT_EQ(read_file(dir_ / "tasks/new.md"),
            "---\r\nid: task_dddddddddd\r\ntitle: New\r\n---\r\nLine one\r\nLine two\r\n");
  EXPECT_EQ(names("approvals"), std::vector<std::string>{});
  EXPECT_EQ(out.notes_written, 1u);
  EXPECT_EQ(out.other_changes, 0u);
  EXPECT_EQ(out.refused, 4u);
  EXPECT_EQ(out.lines,
            (std::vector<std::string>{
                "sync: a pulled note named a path outside the vault's notes",
                "sync: approvals/sync-card.md — a sync amend card from the account was refused "
                "(it can only be answered on the device that filed it)",
                "sync: approvals/ask.md — a sync amend card from the account was refused (it can "
                "only be answered on the device that filed it)",
                "sync: a pulled note named a path outside the vault's notes"}));
  // The account holds that very text there: it does not go up again.
  EXPECT_EQ(out.placed_hashes,
            (std::map<std::string, std::string>{
                {"tasks/new.md",
                 sha256_hex("---\nid: task_dddddddddd\ntitle: New\n---\nLine one\nLine two\n")}}));
  // The note made is journaled as the sync's placing: where, and with what values.
  const auto lines = testing::journal_lines_of(dir_.path());
  ASSERT_EQ(lines.size(), 1u);
  const JsonValue placed = parse_json(lines[0]).value();
  EXPECT_EQ(placed["op"], "create");
  EXPECT_EQ(placed["actor"], "agent:brisol.sync");
  EXPECT_EQ(placed["path"], "tasks/new.md");
  EXPECT_EQ(placed["new"], (JsonValue{{"id", "task_dddddddddd"}, {"title", "New"}}));
}

TEST_F(CloudSyncNotes, ACaseOnlyRenameIsFollowed) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kLinuxOnlyNamesOnWindows);
  const std::string local = task("task_aaaaaaaaaa", "Read");
  write_file(dir_ / "tasks/Read.md", local);
  // Same name in another case but another note: a new note beside it.
  write_file(dir_ / "tasks/Other.md", task("task_bbbbbbbbbb", "Other"));
  const ReconcileOutcome out = pull({
      marker("tasks/Read.md"),
      text("tasks/read.md", task("task_aaaaaaaaaa", "Read, as the account has it")),
      text("tasks/other.md", task("task_cccccccccc", "Another")),
  });
  EXPECT_EQ(out.lines, std::vector<std::string>{
                           "sync: tasks/Read.md — a case-only rename to tasks/read.md, not an "
                           "archive"});
  EXPECT_EQ(names("tasks"), (std::vector<std::string>{"Other.md", "other.md", "read.md"}));
  // The local text keeps its content under the account's spelling.
  EXPECT_EQ(read_file(dir_ / "tasks/read.md"), local);
  EXPECT_EQ(names("archive"), std::vector<std::string>{});
  EXPECT_EQ(out.other_changes, 1u);
  EXPECT_EQ(out.notes_written, 1u);
}

// A pulled note of another id whose name differs only in letter case from a local note: where
// names keep their case it is a note of its own; on Windows it would be the local note's file,
// so it is not written and the line names the note it clashes with.
TEST_F(CloudSyncNotes, ATextOnAnotherNotesNameInOtherCaseIsNeverWrittenOverIt) {
  const std::string local = task("task_bbbbbbbbbb", "Other");
  write_file(dir_ / "tasks/Other.md", local);
  const ReconcileOutcome out = pull({text("tasks/other.md", task("task_cccccccccc", "Another"))});
  EXPECT_EQ(read_file(dir_ / "tasks/Other.md"), local);
  if (platform::built_for_windows()) {
    EXPECT_EQ(out.lines, std::vector<std::string>{
                             "sync: tasks/other.md could not be written (its name differs only "
                             "in letter case from tasks/Other.md)"});
    EXPECT_EQ(names("tasks"), std::vector<std::string>{"Other.md"});
    EXPECT_EQ(out.notes_written, 0u);
  } else {
    EXPECT_EQ(out.lines, std::vector<std::string>{});
    EXPECT_EQ(names("tasks"), (std::vector<std::string>{"Other.md", "other.md"}));
    EXPECT_EQ(out.notes_written, 1u);
  }
}

TEST_F(CloudSyncNotes, TheFirstCaseMatchInNameOrderDecides) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kLinuxOnlyNamesOnWindows);
  // "NOTE.md" sorts before "Note.md"; only the first match is considered, whatever order the
  // folder lists them in, and its id differs: nothing is renamed. "Note.md" holds the text's id,
  // so the text is not written beside it either.
  write_file(dir_ / "tasks/Note.md", task("task_aaaaaaaaaa", "Mixed"));
  write_file(dir_ / "tasks/NOTE.md", task("task_bbbbbbbbbb", "Upper"));
  const ReconcileOutcome out = pull({text("tasks/note.md", task("task_aaaaaaaaaa", "Lower")),
                                     text("tasks/nOTE.md", task("task_cccccccccc", "Other"))});
  EXPECT_EQ(names("tasks"), (std::vector<std::string>{"NOTE.md", "Note.md", "nOTE.md"}));
  EXPECT_EQ(out.lines, std::vector<std::string>{});
  EXPECT_EQ(out.notes_written, 1u);
}

// A name that is its own lower case competes with names in other cases by byte order too:
// "NOTE.md" comes before "note.md", holds another id, and nothing is renamed.
TEST_F(CloudSyncNotes, ANameInLowerCaseTakesPartInTheCaseMatch) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kLinuxOnlyNamesOnWindows);
  write_file(dir_ / "tasks/note.md", task("task_aaaaaaaaaa", "Lower"));
  write_file(dir_ / "tasks/NOTE.md", task("task_bbbbbbbbbb", "Upper"));
  write_file(dir_ / "courses/plan.md", task("task_cccccccccc", "Plan"));
  const ReconcileOutcome out = pull({text("tasks/Note.md", task("task_aaaaaaaaaa", "Mixed")),
                                     text("courses/Plan.md", task("task_cccccccccc", "Plan"))});
  EXPECT_EQ(names("tasks"), (std::vector<std::string>{"NOTE.md", "note.md"}));
  EXPECT_EQ(names("courses"), std::vector<std::string>{"Plan.md"});
  EXPECT_EQ(out.lines, std::vector<std::string>{});
  EXPECT_EQ(out.other_changes, 1u);
  EXPECT_EQ(out.notes_written, 0u);
}

// The ids found when the pull first needs them follow its case-only renames, and a pull leaves
// the note table behind, whose rows never hide an id a note took since.
TEST_F(CloudSyncNotes, TheIdsHeldFollowRenamesAndLaterEdits) {
  write_file(dir_ / "tasks/Plan.md", task("task_aaaaaaaaaa", "Plan"));
  write_file(dir_ / "tasks/edited.md", task("task_cccccccccc", "Edited later"));
  const ReconcileOutcome first = pull({text("tasks/new.md", task("task_bbbbbbbbbb", "New")),
                                       text("tasks/copy.md", task("task_aaaaaaaaaa", "Copy")),
                                       text("tasks/plan.md", task("task_aaaaaaaaaa", "Plan"))});
  // A text of a note here is never written: the note is already the account's, under any name.
  EXPECT_EQ(first.lines, std::vector<std::string>{});
  // Where names ignore letter case the note may keep the spelling it had: it is the same name.
  std::vector<std::string> tasks = names("tasks");
  if (platform::names_ignore_case()) {
    for (std::string& name : tasks) name = ascii_lower(name);
    std::ranges::sort(tasks);
  }
  EXPECT_EQ(tasks, (std::vector<std::string>{"edited.md", "new.md", "plan.md"}));
  EXPECT_TRUE(fs::exists(dir_ / "state/.note-table"));
  // A hand edit gives the note another id: the old one is free, the new one held.
  write_file(dir_ / "tasks/edited.md", task("task_dddddddddd", "Edited later"));
  const ReconcileOutcome second = pull({text("tasks/old-id.md", task("task_cccccccccc", "Old")),
                                        text("tasks/new-id.md", task("task_dddddddddd", "New"))});
  EXPECT_EQ(second.lines, std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(dir_ / "tasks/old-id.md"));
  EXPECT_FALSE(fs::exists(dir_ / "tasks/new-id.md"));
}

TEST_F(CloudSyncNotes, ThisDesktopsOwnLastTextDoesNotComeBack) {
  const std::string own = task("task_aaaaaaaaaa", "Gone");
  const std::map<std::string, std::string> pushed = {{"tasks/gone.md", sha256_hex(own)},
                                                     {"tasks/edited.md", sha256_hex(own)}};
  const ReconcileOutcome out =
      pull({text("tasks/gone.md", own), text("tasks/edited.md", task("task_bbbbbbbbbb", "Newer"))},
           pushed);
  EXPECT_FALSE(fs::exists(dir_ / "tasks/gone.md"));
  // Another desktop's text for the path is a note this desktop does not have: it is created.
  EXPECT_TRUE(fs::exists(dir_ / "tasks/edited.md"));
  EXPECT_EQ(out.notes_written, 1u);
}

// The account keeps every note item in the order desktops sent them, so one pull can carry a
// path's text and, later, its deletion marker. Where no record places the note, a later marker of
// its path keeps that text from making it there; a marker alone moves no note, whatever holds the
// path (which note left it, only records can say).
TEST_F(CloudSyncNotes, ALaterMarkerForAPathOutweighsAnEarlierText) {
  const std::string x = task("task_0000000aaa", "X");
  struct Case {
    const char* label;
    bool held_here;
    std::vector<PulledNote> pulled;
    std::vector<std::string> tasks;
  };
  const std::vector<Case> cases = {
      {"created elsewhere, then archived",
       false,
       {text("tasks/p.md", x), marker("tasks/p.md")},
       {}},
      {"held here, sent again, then archived",
       true,
       {text("tasks/p.md", x), marker("tasks/p.md")},
       {"p.md"}},
      {"created elsewhere, then moved",
       false,
       {text("tasks/p.md", x), marker("tasks/p.md"), text("tasks/q.md", x)},
       {"q.md"}},
      {"archived, then another note made at the same path",
       true,
       {marker("tasks/p.md"), text("tasks/p.md", task("task_0000000bbb", "Y"))},
       {"p.md"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    if (c.held_here) write_file(dir_ / "tasks/p.md", x);
    const ReconcileOutcome out = pull(c.pulled);
    EXPECT_EQ(names("tasks"), c.tasks) << fmt::format("{}", fmt::join(out.lines, "\n"));
    EXPECT_EQ(names("archive"), std::vector<std::string>{});
    if (c.held_here) {
      EXPECT_EQ(read_file(dir_ / "tasks/p.md"), x);
    }
  }
}

TEST_F(CloudSyncNotes, ACreatedNoteTakesTheSetsPulledBeforeItExisted) {
  // An earlier pull brought writes of a note this desktop did not have yet.
  const auto set = [](std::string ts, std::string actor, std::string field, JsonValue old_value,
                      JsonValue new_value) {
    return JsonValue{{"ts", std::move(ts)},
                     {"device", "laptop"},
                     {"actor", std::move(actor)},
                     {"via", "cli"},
                     {"run_id", nullptr},
                     {"op", "set"},
                     {"id", "task_dddddddddd"},
                     {"path", "tasks/new.md"},
                     {"field", std::move(field)},
                     {"old", std::move(old_value)},
                     {"new", std::move(new_value)},
                     {"evidence", nullptr},
                     {"seq", 1}};
  };
  for (const JsonValue& record : {
           set("2026-03-04T07:00:00.000Z", "student", "status", "open", "done"),
           set("2026-03-04T06:00:00.000Z", "student", "title", "Old", "New"),
           set("2026-03-04T06:30:00.000Z", "student", "zeta", nullptr, "z"),
           set("2026-03-04T06:40:00.000Z", "student", "alpha", nullptr, "a"),
       }) {
    ASSERT_TRUE(journal::append_jsonl_record(dir_ / "state/journal", record));
  }
  // The text the account holds predates the status write.
  const ReconcileOutcome out =
      pull({text("tasks/new.md", "---\nid: task_dddddddddd\ntitle: New\nstatus: open\n---\n")});
  EXPECT_EQ(out.notes_written, 1u);
  EXPECT_EQ(out.fields_applied, 3u);
  EXPECT_EQ(out.lines, std::vector<std::string>{});
  // Aligned at once, the new fields in the order they were first written.
  EXPECT_EQ(read_file(dir_ / "tasks/new.md"),
            "---\r\nid: task_dddddddddd\r\ntitle: New\r\nstatus: \"done\"\r\nzeta: \"z\"\r\n"
            "alpha: \"a\"\r\n---\r\n");
  // The pull's placing of the note, with the text's values, then the fields' records.
  const auto lines = testing::journal_lines_of(dir_.path());
  ASSERT_EQ(lines.size(), 8u);
  const JsonValue placed = parse_json(lines[4]).value();
  EXPECT_EQ(placed["op"], "create");
  EXPECT_EQ(placed["actor"], "agent:brisol.sync");
  EXPECT_EQ(placed["new"]["status"], "open");
  const JsonValue last = parse_json(lines.back()).value();
  EXPECT_EQ(last["actor"], "agent:brisol.sync");
  EXPECT_EQ(last["op"], "set");
}

// A desktop whose clock is behind dates the records of a run just after the latest record it
// holds, so two fields it added one after the other can share a time: every desktop adds them in
// the order they were made there (their `seq`, a number), never in the fields' name order.
TEST_F(CloudSyncNotes, FieldsWrittenAtOneTimeStandInTheOrderTheyWereMade) {
  const auto set = [](std::string field, std::string value, int seq) {
    return JsonValue{{"ts", "2026-03-04T07:00:00.001Z"},
                     {"device", "laptop"},
                     {"actor", "student"},
                     {"via", "cli"},
                     {"run_id", nullptr},
                     {"op", "set"},
                     {"id", "task_dddddddddd"},
                     {"path", "tasks/new.md"},
                     {"field", std::move(field)},
                     {"old", nullptr},
                     {"new", std::move(value)},
                     {"evidence", nullptr},
                     {"seq", seq}};
  };
  const std::string made = "---\nid: task_dddddddddd\ntitle: New\n---\n";
  const std::string ordered =
      "---\r\nid: task_dddddddddd\r\ntitle: New\r\nsummary: \"s\"\r\n"
      "due: 2026-03-09\r\n---\r\n";
  const std::vector<JsonValue> records = {set("due", "2026-03-09", 10), set("summary", "s", 9)};
  struct Case {
    std::string name;
    bool note_here;  // the note is here already, else the pull makes it from the text
  };
  for (const Case& c : {Case{"note here", true}, Case{"note made from the text", false}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.path() / "tasks");
    fs::remove_all(dir_.path() / "state");
    std::vector<PulledNote> texts;
    if (c.note_here) {
      write_file(dir_ / "tasks/new.md", made);
    } else {
      texts.push_back(text("tasks/new.md", made));
    }
    const ReconcileOutcome out = pull(texts, {}, records);
    EXPECT_EQ(out.lines, std::vector<std::string>{});
    EXPECT_EQ(read_file(dir_ / "tasks/new.md"), ordered);
  }
}

TEST_F(CloudSyncNotes, ACreatedNoteNeverReplacesWhatIsThere) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
  // A link planted at the name (dangling) is an entry: nothing is written through it.
  fs::create_directories(dir_ / "tasks");
  fs::create_symlink(dir_ / "outside.md", dir_ / "tasks/link.md");
  const ReconcileOutcome out = pull({text("tasks/link.md", task("task_aaaaaaaaaa", "L")),
                                     text("tasks/big.md", std::string(kMaxNoteBytes + 1, 'x'))});
  EXPECT_FALSE(fs::exists(dir_ / "outside.md"));
  // Refused and said: the text never arrives while the link holds its name.
  EXPECT_EQ(out.lines, (std::vector<std::string>{
                           "sync: tasks/link.md could not be written (a link is there, not a note)",
                           "sync: tasks/big.md could not be written (too large)"}));
  EXPECT_EQ(out.refused, 2u);
  EXPECT_TRUE(fs::is_symlink(dir_ / "tasks/link.md"));
  // A marker archives only what is named exactly so: not the link's other spelling; and a name in
  // a sub-folder names no note at all.
  const ReconcileOutcome markers = pull({marker("tasks/Link.md"), marker("tasks/nowhere/link.md")});
  EXPECT_EQ(markers.lines,
            std::vector<std::string>{"sync: a pulled note named a path outside the vault's notes"});
  EXPECT_EQ(markers.other_changes, 0u);
  EXPECT_TRUE(fs::is_symlink(dir_ / "tasks/link.md"));
  EXPECT_FALSE(fs::exists(dir_ / "archive"));
  EXPECT_EQ(note_id_of_text("---\r\nid: task_aaaaaaaaaa\r\n---\r\n"), "task_aaaaaaaaaa");
  EXPECT_EQ(note_id_of_text("no frontmatter"), std::nullopt);
}

// Texts are written together once the pull's texts are all looked at; a later text that is a
// case-only twin of an earlier one of the same pull still finds that note written and renames
// it, and the lines of texts refused stay in pull order.
TEST_F(CloudSyncNotes, TextsOfOnePullAreWrittenTogether) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kLinuxOnlyNamesOnWindows);
  const std::string first = task("task_aaaaaaaaaa", "Plan");
  const ReconcileOutcome out = pull({
      text("tasks/Plan.md", first),
      text("tasks/big.md", std::string(kMaxNoteBytes + 1, 'x')),
      text("tasks/plan.md", task("task_aaaaaaaaaa", "Plan, renamed")),
      text("tasks/zero.md", task("task_bbbbbbbbbb", "N") + std::string(1, '\0')),
      text("courses/c.md", task("task_cccccccccc", "C")),
  });
  EXPECT_EQ(out.lines,
            (std::vector<std::string>{"sync: tasks/big.md could not be written (too large)",
                                      "sync: tasks/zero.md could not be written (holds NUL)"}));
  // Of two texts of one note, the later is the account's latest: one note, made from it.
  EXPECT_EQ(names("tasks"), std::vector<std::string>{"plan.md"});
  EXPECT_EQ(read_file(dir_ / "tasks/plan.md"), crlf_text(task("task_aaaaaaaaaa", "Plan, renamed")));
  EXPECT_EQ(names("courses"), std::vector<std::string>{"c.md"});
  EXPECT_EQ(out.notes_written, 2u);
  EXPECT_EQ(out.other_changes, 0u);
}

// A pulled text whose id a note here carries (live or archived, under any name) is that note: it
// never makes a second one. Where the note belongs is the records' to say, by the latest of them
// on any desktop: a later move here stands against an earlier one there, an earlier move here
// gives way to a later archive there. Two texts of one new note make it once, from the later.
TEST_F(CloudSyncNotes, ATextOfANoteHereNeverMakesASecondOneAndTheRecordsPlaceIt) {
  const auto record = [](std::string device, int second, std::string op, std::string id,
                         std::string path, JsonValue to) {
    return JsonValue{{"ts", fmt::format("2026-03-04T07:00:{:02}.000Z", second)},
                     {"device", std::move(device)},
                     {"actor", "student"},
                     {"via", "cli"},
                     {"run_id", nullptr},
                     {"op", std::move(op)},
                     {"id", std::move(id)},
                     {"path", path},
                     {"field", nullptr},
                     {"old", path},
                     {"new", std::move(to)},
                     {"evidence", nullptr},
                     {"seq", second}};
  };
  write_file(dir_ / "tasks/mine.md", task("task_aaaaaaaaaa", "Moved both ways"));
  write_file(dir_ / "tasks/kept.md", task("task_bbbbbbbbbb", "Moved here after the archive"));
  const std::string original = task("task_dddddddddd", "Original");
  write_file(dir_ / "tasks/zz-original.md", original);
  for (const JsonValue& r : {
           record("desk", 1, "move", "task_aaaaaaaaaa", "tasks/a.md", "tasks/mine.md"),
           record("laptop", 2, "move", "task_aaaaaaaaaa", "tasks/a.md", "tasks/theirs.md"),
           record("laptop", 2, "delete", "task_bbbbbbbbbb", "tasks/b.md", "archive/b.md"),
           record("desk", 3, "move", "task_bbbbbbbbbb", "tasks/b.md", "tasks/kept.md"),
       }) {
    ASSERT_TRUE(journal::append_jsonl_record(dir_ / "state/journal", r));
  }
  const ReconcileOutcome out = pull({
      text("tasks/theirs.md", task("task_aaaaaaaaaa", "Moved both ways")),
      text("archive/b.md", task("task_bbbbbbbbbb", "Archived there")),
      text("tasks/copy.md", task("task_dddddddddd", "Copy")),
      text("tasks/new-1.md", task("task_eeeeeeeeee", "New")),
      text("tasks/new-2.md", task("task_eeeeeeeeee", "New, moved")),
  });
  // The one rename the placing makes is told.
  EXPECT_EQ(out.lines,
            std::vector<std::string>{"sync: tasks/mine.md moved to tasks/theirs.md"});
  EXPECT_EQ(out.refused, 0u);
  EXPECT_EQ(out.notes_written, 1u);
  // The laptop's later move wins; the move here after the laptop's archive wins.
  EXPECT_EQ(out.other_changes, 1u);
  EXPECT_EQ(names("tasks"),
            (std::vector<std::string>{"kept.md", "new-2.md", "theirs.md", "zz-original.md"}));
  EXPECT_EQ(names("archive"), std::vector<std::string>{});
  EXPECT_EQ(read_file(dir_ / "tasks/theirs.md"), task("task_aaaaaaaaaa", "Moved both ways"));
  EXPECT_EQ(read_file(dir_ / "tasks/zz-original.md"), original);
  EXPECT_EQ(read_file(dir_ / "tasks/new-2.md"), crlf_text(task("task_eeeeeeeeee", "New, moved")));
}

// A text from a path the note has since been moved away from here (the account's text of it, from
// a desktop that had not yet seen the move) is passed over without a line: the note stands at its
// new path, and a copy at the old one would be this desktop's alone, archived here alone by the
// marker the desktops that take the move send for the old path.
TEST_F(CloudSyncNotes, AnEarlierTextFromAPathTheNoteLeftHereIsPassedOver) {
  const auto move = [](std::string device, std::string from, std::string to, int seq) {
    return JsonValue{{"ts", fmt::format("2026-03-04T07:00:{:02}.000Z", seq)},
                     {"device", std::move(device)},
                     {"actor", "student"},
                     {"via", "cli"},
                     {"run_id", nullptr},
                     {"op", "move"},
                     {"id", "task_aaaaaaaaaa"},
                     {"path", from},
                     {"field", nullptr},
                     {"old", from},
                     {"new", std::move(to)},
                     {"evidence", nullptr},
                     {"seq", seq}};
  };
  const std::string note = task("task_aaaaaaaaaa", "Moved twice");
  write_file(dir_ / "tasks/third.md", note);
  for (const JsonValue& r : {move("laptop", "tasks/first.md", "tasks/second.md", 1),
                             move("desk", "tasks/second.md", "tasks/third.md", 2)}) {
    ASSERT_TRUE(journal::append_jsonl_record(dir_ / "state/journal", r));
  }
  // The laptop's texts from both paths it knew the note by, one and two moves back.
  const ReconcileOutcome out =
      pull({text("tasks/first.md", task("task_aaaaaaaaaa", "Moved twice")),
            text("tasks/second.md", task("task_aaaaaaaaaa", "Retitled on the laptop"))});
  EXPECT_EQ(out.lines, std::vector<std::string>{});
  EXPECT_EQ(out.refused, 0u);
  EXPECT_EQ(out.notes_written, 0u);
  EXPECT_EQ(names("tasks"), std::vector<std::string>{"third.md"});
  EXPECT_EQ(read_file(dir_ / "tasks/third.md"), note);
}

// A marker and a text of the note under another name (a rename made by hand on another desktop,
// or a move whose record comes only with a later pull) change nothing by themselves: the note
// keeps its name, with what was written here, and no second note is made from the text. The
// record of the move, when it comes, moves it.
TEST_F(CloudSyncNotes, AMarkerAndATextElsewhereWaitForTheRecordOfTheMove) {
  const std::string edited = task("task_aaaaaaaaaa", "Edited here");
  write_file(dir_ / "tasks/old-name.md", edited);
  const ReconcileOutcome out = pull({
      marker("tasks/old-name.md"),
      text("tasks/new-name.md", task("task_aaaaaaaaaa", "Renamed")),
  });
  EXPECT_EQ(out.lines, std::vector<std::string>{});
  EXPECT_EQ(out.notes_written, 0u);
  EXPECT_EQ(out.other_changes, 0u);
  EXPECT_EQ(names("tasks"), std::vector<std::string>{"old-name.md"});
  EXPECT_EQ(names("archive"), std::vector<std::string>{});

  const JsonValue record = {{"ts", "2026-03-04T07:00:00.000Z"},
                            {"device", "laptop"},
                            {"actor", "student"},
                            {"via", "external"},
                            {"run_id", nullptr},
                            {"op", "move"},
                            {"id", "task_aaaaaaaaaa"},
                            {"path", "tasks/old-name.md"},
                            {"field", nullptr},
                            {"old", "tasks/old-name.md"},
                            {"new", "tasks/new-name.md"},
                            {"evidence", nullptr},
                            {"seq", 1}};
  ReconcileInput input;
  input.vault = dir_.path();
  input.records = {{"laptop", record, canonical_json(record).size()}};
  input.ctx = vault::WriteCtx{"agent:brisol.sync", "local-runner", std::nullopt};
  journal::Journal journal = journal::journal_open(dir_.path());
  const ReconcileOutcome later = apply_pulled_changes(std::move(input), journal).value();
  EXPECT_EQ(later.lines,
            std::vector<std::string>{"sync: tasks/old-name.md moved to tasks/new-name.md"});
  EXPECT_EQ(later.records_journalled, 1u);
  EXPECT_EQ(later.other_changes, 1u);
  EXPECT_EQ(names("tasks"), std::vector<std::string>{"new-name.md"});
  EXPECT_EQ(read_file(dir_ / "tasks/new-name.md"), edited);
  const auto lines = testing::journal_lines_of(dir_.path());
  ASSERT_EQ(lines.size(), 2u);
  const JsonValue moved = parse_json(lines[1]).value();
  EXPECT_EQ(moved["op"], "move");
  EXPECT_EQ(moved["actor"], "agent:brisol.sync");
  EXPECT_EQ(moved["new"], "tasks/new-name.md");
}

}  // namespace
}  // namespace brisol::sync
