#include "cloud/sync_notes.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "store/canonical_json.hpp"
#include "store/note_ops.hpp"
#include "support/fake_platform.hpp"
#include "support/support.hpp"

namespace brisol::cloud {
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
    input.ctx = WriteCtx{"agent:brisol.sync", "local-runner", std::nullopt};
    input.pushed_notes = std::move(pushed);
    Journal journal = journal_open(dir_.path());
    return apply_pulled_changes(std::move(input), journal);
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
  // The archive is journalled under the sync actor; the created note is not journalled.
  const auto lines = testing::journal_lines_of(dir_.path());
  ASSERT_EQ(lines.size(), 1u);
  const JsonValue archived = parse_json(lines[0]).value();
  EXPECT_EQ(archived["op"], "delete");
  EXPECT_EQ(archived["actor"], "agent:brisol.sync");
  EXPECT_EQ(archived["path"], "tasks/a.md");
}

TEST_F(CloudSyncNotes, ACaseOnlyRenameIsFollowed) {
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

TEST_F(CloudSyncNotes, TheFirstCaseMatchInNameOrderDecides) {
  // "NOTE.md" sorts before "Note.md"; only the first match is considered, whatever order the
  // folder lists them in, and its id differs: the pulled text becomes a note of its own.
  write_file(dir_ / "tasks/Note.md", task("task_aaaaaaaaaa", "Mixed"));
  write_file(dir_ / "tasks/NOTE.md", task("task_bbbbbbbbbb", "Upper"));
  const ReconcileOutcome out = pull({text("tasks/note.md", task("task_aaaaaaaaaa", "Lower"))});
  EXPECT_EQ(names("tasks"), (std::vector<std::string>{"NOTE.md", "Note.md", "note.md"}));
  EXPECT_EQ(out.notes_written, 1u);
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
    ASSERT_TRUE(append_jsonl_record(dir_ / "state/journal", record));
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
  const auto lines = testing::journal_lines_of(dir_.path());
  ASSERT_EQ(lines.size(), 7u);
  const JsonValue last = parse_json(lines.back()).value();
  EXPECT_EQ(last["actor"], "agent:brisol.sync");
  EXPECT_EQ(last["op"], "set");
}

TEST_F(CloudSyncNotes, ACreatedNoteNeverReplacesWhatIsThere) {
  // A link planted at the name (dangling) is an entry: nothing is written through it.
  fs::create_directories(dir_ / "tasks");
  fs::create_symlink(dir_ / "outside.md", dir_ / "tasks/link.md");
  const ReconcileOutcome out = pull({text("tasks/link.md", task("task_aaaaaaaaaa", "L")),
                                     text("tasks/big.md", std::string(kMaxNoteBytes + 1, 'x'))});
  EXPECT_FALSE(fs::exists(dir_ / "outside.md"));
  EXPECT_EQ(out.lines, std::vector<std::string>{"sync: tasks/big.md could not be written (too "
                                                "large)"});
  EXPECT_TRUE(exact_name_exists(dir_ / "tasks/link.md"));
  EXPECT_FALSE(exact_name_exists(dir_ / "tasks/Link.md"));
  EXPECT_FALSE(exact_name_exists(dir_ / "nowhere/link.md"));
  EXPECT_EQ(note_id_of_text("---\r\nid: task_aaaaaaaaaa\r\n---\r\n"), "task_aaaaaaaaaa");
  EXPECT_EQ(note_id_of_text("no frontmatter"), std::nullopt);
}

// Texts are written together once the pull's texts are all looked at; a later text that is a
// case-only twin of an earlier one of the same pull still finds that note written and renames
// it, and the lines of texts refused stay in pull order.
TEST_F(CloudSyncNotes, TextsOfOnePullAreWrittenTogether) {
  const std::string first = task("task_aaaaaaaaaa", "Plan");
  const ReconcileOutcome out = pull({
      text("tasks/Plan.md", first),
      text("tasks/big.md", std::string(kMaxNoteBytes + 1, 'x')),
      text("tasks/plan.md", task("task_aaaaaaaaaa", "Plan, renamed")),
      text("tasks/nul.md", task("task_bbbbbbbbbb", "N") + std::string(1, '\0')),
      text("approvals/c.md", task("appr_cccccccccc", "C")),
  });
  EXPECT_EQ(out.lines,
            (std::vector<std::string>{"sync: tasks/big.md could not be written (too large)",
                                      "sync: tasks/nul.md could not be written (holds NUL)"}));
  EXPECT_EQ(names("tasks"), std::vector<std::string>{"plan.md"});
  EXPECT_EQ(read_file(dir_ / "tasks/plan.md"), crlf_text(first));
  EXPECT_EQ(names("approvals"), std::vector<std::string>{"c.md"});
  EXPECT_EQ(out.notes_written, 2u);
  EXPECT_EQ(out.other_changes, 1u);
}

}  // namespace
}  // namespace brisol::cloud
