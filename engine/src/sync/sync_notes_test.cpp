#include "sync/sync_notes.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "notes/note_ops.hpp"
#include "platform/host_system.hpp"
#include "platform/platform.hpp"
#include "support/fake_platform.hpp"
#include "support/support.hpp"
#include "support/windows_skips.hpp"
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
                        std::map<std::string, std::string> pushed = {}) {
    ReconcileInput input;
    input.vault = dir_.path();
    input.notes = std::move(notes);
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

TEST_F(CloudSyncNotes, MarkersArchiveAndTextsNeverOverwrite) {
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
      text("approvals/sync-card.md", card),
      text("approvals/ask.md", "---\nid: appr_0000000002\nkind: commitment-ask\n---\n"),
      text("tasks/../../x.md", task("task_eeeeeeeeee", "Out")),
      marker("config/cloud.md"),
  });
  // The marker archives the note through the note writer.
  EXPECT_FALSE(fs::exists(dir_ / "tasks/a.md"));
  EXPECT_EQ(read_file(dir_ / "archive/a.md"), task("task_aaaaaaaaaa", "A"));
  // An archived note stays as it is, with no "-2" copy.
  EXPECT_EQ(names("archive"), (std::vector<std::string>{"a.md", "old.md"}));
  EXPECT_EQ(read_file(dir_ / "tasks/b.md"), task("task_bbbbbbbbbb", "B"));
  EXPECT_EQ(read_file(dir_ / "tasks/new.md"),
            "---\r\nid: task_dddddddddd\r\ntitle: New\r\n---\r\nLine one\r\nLine two\r\n");
  EXPECT_EQ(names("approvals"), std::vector<std::string>{});
  EXPECT_EQ(out.notes_written, 1u);
  EXPECT_EQ(out.other_changes, 1u);
  EXPECT_EQ(out.refused, 4u);
  EXPECT_EQ(out.lines,
            (std::vector<std::string>{
                "sync: a pulled note named a path outside the vault's notes",
                "sync: approvals/sync-card.md — a sync amend card from the account was refused "
                "(it can only be answered on the device that filed it)",
                "sync: approvals/ask.md — a sync amend card from the account was refused (it can "
                "only be answered on the device that filed it)",
                "sync: a pulled note named a path outside the vault's notes"}));
  // The archive is journalled under the sync actor; the created note is not, only where the
  // pull placed its id (after it, for the id repair).
  const auto lines = testing::journal_lines_of(dir_.path());
  ASSERT_EQ(lines.size(), 2u);
  const JsonValue placed = parse_json(lines[1]).value();
  EXPECT_EQ(placed["op"], "set");
  EXPECT_EQ(placed["field"], "id");
  EXPECT_EQ(placed["path"], "tasks/new.md");
  EXPECT_EQ(placed["old"], placed["new"]);
  const JsonValue archived = parse_json(lines[0]).value();
  EXPECT_EQ(archived["op"], "delete");
  EXPECT_EQ(archived["actor"], "agent:brisol.sync");
  EXPECT_EQ(archived["path"], "tasks/a.md");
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
  EXPECT_EQ(out.lines, std::vector<std::string>{
                           "sync: tasks/note.md — conflicts with tasks/Note.md: both carry the id "
                           "task_aaaaaaaaaa; the pulled note was not written"});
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
  EXPECT_EQ(out.lines, std::vector<std::string>{
                           "sync: tasks/Note.md — conflicts with tasks/note.md: both carry the id "
                           "task_aaaaaaaaaa; the pulled note was not written"});
  EXPECT_EQ(out.other_changes, 1u);
  EXPECT_EQ(out.notes_written, 0u);
}

// The ids found when the pull first needs them follow its case-only renames, and a pull leaves
// the note table behind, whose rows never hide an id a note took since.
TEST_F(CloudSyncNotes, TheIdsHeldFollowRenamesAndLaterEdits) {
  write_file(dir_ / "tasks/Plan.md", task("task_aaaaaaaaaa", "Plan"));
  write_file(dir_ / "tasks/edited.md", task("task_cccccccccc", "Edited later"));
  const ReconcileOutcome first = pull({text("tasks/new.md", task("task_bbbbbbbbbb", "New")),
                                       text("tasks/plan.md", task("task_aaaaaaaaaa", "Plan")),
                                       text("tasks/copy.md", task("task_aaaaaaaaaa", "Copy"))});
  EXPECT_EQ(first.lines, std::vector<std::string>{
                             "sync: tasks/copy.md — conflicts with tasks/plan.md: both carry the "
                             "id task_aaaaaaaaaa; the pulled note was not written"});
  EXPECT_TRUE(fs::exists(dir_ / "state/.note-table"));
  // A hand edit gives the note another id: the old one is free, the new one held.
  write_file(dir_ / "tasks/edited.md", task("task_dddddddddd", "Edited later"));
  const ReconcileOutcome second = pull({text("tasks/old-id.md", task("task_cccccccccc", "Old")),
                                        text("tasks/new-id.md", task("task_dddddddddd", "New"))});
  EXPECT_EQ(second.lines, std::vector<std::string>{
                              "sync: tasks/new-id.md — conflicts with tasks/edited.md: both carry "
                              "the id task_dddddddddd; the pulled note was not written"});
  EXPECT_TRUE(fs::exists(dir_ / "tasks/old-id.md"));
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
// path's text and, later, its deletion marker: the later word decides whether a note stands there.
TEST_F(CloudSyncNotes, ALaterMarkerForAPathOutweighsAnEarlierText) {
  const std::string x = task("task_xxxxxxxxxx", "X");
  struct Case {
    const char* label;
    bool held_here;
    std::vector<PulledNote> pulled;
    std::vector<std::string> tasks, archived;
  };
  const std::vector<Case> cases = {
      {"created elsewhere, then archived",
       false,
       {text("tasks/p.md", x), marker("tasks/p.md")},
       {},
       {}},
      {"held here, sent again, then archived",
       true,
       {text("tasks/p.md", x), marker("tasks/p.md")},
       {},
       {"p.md"}},
      {"created elsewhere, then moved",
       false,
       {text("tasks/p.md", x), marker("tasks/p.md"), text("tasks/q.md", x)},
       {"q.md"},
       {}},
      {"archived, then a note made at the same path",
       true,
       {marker("tasks/p.md"), text("tasks/p.md", task("task_yyyyyyyyyy", "Y"))},
       {"p.md"},
       {"p.md"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    if (c.held_here) write_file(dir_ / "tasks/p.md", x);
    const ReconcileOutcome out = pull(c.pulled);
    EXPECT_EQ(names("tasks"), c.tasks) << fmt::format("{}", fmt::join(out.lines, "\n"));
    EXPECT_EQ(names("archive"), c.archived);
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
  // The fields' records, then the one that says where the pull placed the note's id.
  const auto lines = testing::journal_lines_of(dir_.path());
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(parse_json(lines.back()).value()["field"], "id");
  const JsonValue last = parse_json(lines[lines.size() - 2]).value();
  EXPECT_EQ(last["actor"], "agent:brisol.sync");
  EXPECT_EQ(last["op"], "set");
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
  // A marker archives only what is named exactly so: not the link's other spelling, not a name in
  // a folder that is not there.
  const ReconcileOutcome markers = pull({marker("tasks/Link.md"), marker("tasks/nowhere/link.md")});
  EXPECT_EQ(markers.lines, std::vector<std::string>{});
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
  EXPECT_EQ(names("tasks"), std::vector<std::string>{"plan.md"});
  EXPECT_EQ(read_file(dir_ / "tasks/plan.md"), crlf_text(first));
  EXPECT_EQ(names("courses"), std::vector<std::string>{"c.md"});
  EXPECT_EQ(out.notes_written, 2u);
  EXPECT_EQ(out.other_changes, 1u);
}

// A pulled text whose id a live note here holds is that same note when the journal places the
// id at the text's path (created, moved or archived there on some desktop), when the account
// dropped the holder's path (renamed by hand elsewhere: the marker archives the holder first), or
// when it is an archived copy. Otherwise it is another note reusing the id: kept out of the
// vault, with a line naming both paths.
TEST_F(CloudSyncNotes, ATextWithAnIdHeldHereIsWrittenOnlyWhenTheJournalPlacesItThere) {
  const auto record = [](std::string op, std::string id, std::string path, JsonValue to) {
    return JsonValue{{"ts", "2026-03-04T07:00:00.000Z"},
                     {"device", "laptop"},
                     {"actor", "student"},
                     {"via", "cli"},
                     {"run_id", nullptr},
                     {"op", std::move(op)},
                     {"id", std::move(id)},
                     {"path", std::move(path)},
                     {"field", nullptr},
                     {"old", nullptr},
                     {"new", std::move(to)},
                     {"evidence", nullptr},
                     {"seq", 1}};
  };
  // Moved here to tasks/mine.md while the laptop moved it to tasks/theirs.md.
  write_file(dir_ / "tasks/mine.md", task("task_aaaaaaaaaa", "Moved both ways"));
  // Moved here while the laptop archived it (its archive name there may differ from any path
  // the journal knows).
  write_file(dir_ / "tasks/kept.md", task("task_bbbbbbbbbb", "Archived there"));
  // Still at the path the laptop created it under and later moved it from.
  write_file(dir_ / "tasks/first.md", task("task_cccccccccc", "Earlier path"));
  // The original of a copy made by hand on the laptop.
  const std::string original = task("task_dddddddddd", "Original");
  write_file(dir_ / "tasks/zz-original.md", original);
  for (const JsonValue& r : {
           record("move", "task_aaaaaaaaaa", "tasks/a.md", "tasks/theirs.md"),
           record("delete", "task_bbbbbbbbbb", "tasks/b.md", "archive/b.md"),
           record("create", "task_cccccccccc", "tasks/later.md", nullptr),
       }) {
    ASSERT_TRUE(journal::append_jsonl_record(dir_ / "state/journal", r));
  }
  const ReconcileOutcome out = pull({
      text("tasks/theirs.md", task("task_aaaaaaaaaa", "Moved both ways")),
      text("archive/b-2.md", task("task_bbbbbbbbbb", "Archived there")),
      text("tasks/later.md", task("task_cccccccccc", "Earlier path")),
      text("tasks/copy.md", task("task_dddddddddd", "Copy")),
      // Two new texts with one id in one pull: the first is created, the second conflicts.
      text("tasks/new-1.md", task("task_eeeeeeeeee", "New")),
      text("tasks/new-2.md", task("task_eeeeeeeeee", "New again")),
  });
  EXPECT_EQ(out.lines,
            (std::vector<std::string>{
                "sync: tasks/copy.md — conflicts with tasks/zz-original.md: both carry the id "
                "task_dddddddddd; the pulled note was not written",
                "sync: tasks/new-2.md — conflicts with tasks/new-1.md: both carry the id "
                "task_eeeeeeeeee; the pulled note was not written"}));
  EXPECT_EQ(out.refused, 2u);
  EXPECT_EQ(out.notes_written, 4u);
  for (const char* made :
       {"tasks/theirs.md", "archive/b-2.md", "tasks/later.md", "tasks/new-1.md"}) {
    EXPECT_TRUE(fs::exists(dir_ / made)) << made;
  }
  EXPECT_FALSE(fs::exists(dir_ / "tasks/copy.md"));
  EXPECT_FALSE(fs::exists(dir_ / "tasks/new-2.md"));
  EXPECT_EQ(read_file(dir_ / "tasks/zz-original.md"), original);
  // Refused, not remembered: a later pull of the text decides again.
  const ReconcileOutcome again = pull({text("tasks/copy.md", task("task_dddddddddd", "Copy"))});
  EXPECT_EQ(again.refused, 1u);
  fs::remove(dir_ / "tasks/zz-original.md");
  const ReconcileOutcome freed = pull({text("tasks/copy.md", task("task_dddddddddd", "Copy"))});
  EXPECT_EQ(freed.lines, std::vector<std::string>{});
  EXPECT_EQ(freed.notes_written, 1u);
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

// A marker for a note whose id a text of the same pull carries at another live path is the
// account's move of the note (renamed by hand there, or moved with a record that comes only with a
// later pull): the note here is renamed, with what was written here, rather than archived beside a
// second note made from the text with its id. Where the new name is taken by another note, or the
// text is an archived copy, the marker archives as any other.
TEST_F(CloudSyncNotes, AMarkerWhoseNoteATextCarriesElsewhereIsAMove) {
  const std::string edited = task("task_aaaaaaaaaa", "Edited here");
  write_file(dir_ / "tasks/old-name.md", edited);
  write_file(dir_ / "tasks/b.md", task("task_bbbbbbbbbb", "Moved onto a taken name"));
  write_file(dir_ / "tasks/taken.md", task("task_cccccccccc", "Another note"));
  write_file(dir_ / "tasks/c.md", task("task_dddddddddd", "Archived there"));
  const ReconcileOutcome out = pull({
      marker("tasks/old-name.md"),
      text("tasks/new-name.md", task("task_aaaaaaaaaa", "Renamed")),
      marker("tasks/b.md"),
      text("tasks/taken.md", task("task_bbbbbbbbbb", "Moved onto a taken name")),
      marker("tasks/c.md"),
      text("archive/c.md", task("task_dddddddddd", "Archived there")),
  });
  EXPECT_EQ(out.lines, std::vector<std::string>{});
  EXPECT_EQ(out.refused, 0u);
  EXPECT_EQ(out.notes_written, 0u);
  EXPECT_EQ(out.other_changes, 3u);
  EXPECT_EQ(names("tasks"), (std::vector<std::string>{"new-name.md", "taken.md"}));
  EXPECT_EQ(names("archive"), (std::vector<std::string>{"b.md", "c.md"}));
  EXPECT_EQ(read_file(dir_ / "tasks/new-name.md"), edited);
  EXPECT_EQ(read_file(dir_ / "tasks/taken.md"), task("task_cccccccccc", "Another note"));
  const auto lines = testing::journal_lines_of(dir_.path());
  ASSERT_EQ(lines.size(), 3u);
  const JsonValue moved = parse_json(lines[0]).value();
  EXPECT_EQ(moved["op"], "move");
  EXPECT_EQ(moved["actor"], "agent:brisol.sync");
  EXPECT_EQ(moved["new"], "tasks/new-name.md");

  // The move record that comes later finds the note moved already.
  const JsonValue record = {{"ts", "2026-03-04T07:00:00.000Z"},
                            {"device", "laptop"},
                            {"actor", "student"},
                            {"via", "cli"},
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
  EXPECT_EQ(later.lines, std::vector<std::string>{});
  EXPECT_EQ(later.records_journalled, 1u);
  EXPECT_EQ(later.other_changes, 0u);
  EXPECT_EQ(names("tasks"), (std::vector<std::string>{"new-name.md", "taken.md"}));
  EXPECT_EQ(read_file(dir_ / "tasks/new-name.md"), edited);
}

}  // namespace
}  // namespace brisol::sync
