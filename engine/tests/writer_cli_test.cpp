// Whole-process tests of the note writer through `write`: golden note bytes, journal lines and
// printed lines on a small fixture vault.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/support.hpp"

namespace brisol::testing {
namespace {

// Runs `write` as a whole process on a copy of the fixture vault and compares its exit code,
// printed lines, note bytes and journal with fixed expectations. The fixture class copies the
// vault afresh for each test; write() starts the engine on that copy, and note() and
// journal_lines() read back what the run left. Runs within one test share the vault, so their
// order counts: a later step works on what the earlier ones wrote.
class WriterCli : public ::testing::Test {
 protected:
  void SetUp() override { copy_tree(fixtures() / "vault", vault_.path()); }

  static fs::path fixtures() { return source_dir() / "engine/tests/fixtures/writer"; }

  // With an empty `actor` no --actor is passed and the engine settles the actor itself; the tests
  // then see "student" in the journal.
  ProcessResult write(std::vector<std::string> args, std::string actor = {}) {
    std::vector<std::string> argv = {"write", "--vault", vault_.path().string()};
    if (!actor.empty()) {
      argv.push_back("--actor");
      argv.push_back(actor);
    }
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions opts;
    opts.faketime = "2026-03-03 21:05:09";  // America/Chicago: 2026-03-04T03:05:09Z
    opts.tz = "America/Chicago";
    opts.env["BRISOL_DEVICE"] = "DESK-7";
    return run_engine(argv, opts);
  }

  std::string note(std::string_view rel) const { return read_file(vault_ / rel); }

  std::vector<std::string> journal_lines() const { return journal_lines_of(vault_.path()); }

  TempDir vault_;
};

TEST_F(WriterCli, SetChangesOnlyTheLinesOfChangedFields) {
  const std::string before = note("tasks/read-ch-3.md");
  // Both values are what the note already holds, so nothing is printed, the bytes stay the same
  // and not even the journal folder appears. The note is named by id here and by path in the next
  // run.
  auto same = write({"set", "task_0123456789", "status=open", "tags=[reading, cs]"});
  EXPECT_EQ(same.exit_code, 0) << same.err;
  EXPECT_EQ(same.out, "");
  EXPECT_EQ(note("tasks/read-ch-3.md"), before);
  EXPECT_FALSE(fs::exists(vault_ / "state/journal"));

  auto r = write({"set", "tasks/read-ch-3.md", "estimate=3", "title=\"Read chapter 3\""});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "set estimate\nset title\n");
  // The whole file is compared, so a change to a line outside the two fields fails too.
  EXPECT_EQ(note("tasks/read-ch-3.md"), read_file(fixtures() / "expected/read-ch-3-after-set.md"));
  auto lines = journal_lines();
  // One journal line per changed field. The first is estimate's, with a null `old` because the
  // field had no value, and with seq 1 because the run before it journaled nothing.
  ASSERT_EQ(lines.size(), 2u);
  // Seconds and milliseconds are left open; the rest of the time follows from the pinned clock, as
  // 21:05 in Chicago at UTC-6 is 03:05 the next day in UTC.
  EXPECT_TRUE(RE2::FullMatch(
      lines[0],
      R"(\{"actor": "student", "device": "DESK-7", "evidence": null, "field": "estimate", )"
      R"("id": "task_0123456789", "new": 3, "old": null, "op": "set", )"
      R"("path": "tasks/read-ch-3.md", "run_id": null, "seq": 1, )"
      R"("ts": "2026-03-04T03:05:\d\d\.\d{3}Z", "via": "cli"\})"))
      << lines[0];
}

TEST_F(WriterCli, RefusalsExitOneAndJournalNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // `err` is compared as the start of the error output, so an entry without a final newline leaves
  // the rest of the message open. Each `args` needs at least two entries, because the loop labels
  // failures with args[1].
  const std::vector<Case> cases = {
      {{"set", "tasks/lab.md", "status=done"},
       "brisol-engine: judgment block is not a single-line flow mapping; engine.write only "
       "writes single-line flow mappings\n"},
      {{"set", "tasks/read-ch-3.md", "tags=[a, b"},
       "brisol-engine: tags: the literal [a, b would leave the frontmatter of "
       "tasks/read-ch-3.md unreadable"},
      {{"set", "tasks/read-ch-3.md", "title=a: b"},
       "brisol-engine: title: the literal a: b would leave the frontmatter of "
       "tasks/read-ch-3.md unreadable"},
      {{"create", "tasks/a.md", "--from-file", (fixtures() / "new-task.md").string()},
       "brisol-engine: tasks/a.md exists\n"},
      {{"append-body", "tasks/a.md", "--line", "---"},
       "brisol-engine: append line must not start a frontmatter block\n"},
  };
  for (const Case& c : cases) {
    auto r = write(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
  }
  // Checked once after all cases, which share the vault: a line journaled by any one of them fails
  // here.
  EXPECT_TRUE(journal_lines().empty());
}

TEST_F(WriterCli, JudgedAgentWritesAreHeldThenProposedOnce) {
  // The student's own values must come first: they are what holds the agent's judged writes back,
  // and they return below as the card's `from` values.
  ASSERT_EQ(write({"set", "tasks/read-ch-3.md", "effort_hours=2", "importance=3"}).exit_code, 0);
  const std::string agent = "agent:brisol.judge";
  // Without --propose a held write still exits 0, and the printed reason names who set the field
  // and when.
  auto held = write({"set", "tasks/read-ch-3.md", "effort_hours=5", "--judged"}, agent);
  EXPECT_EQ(held.exit_code, 0) << held.err;
  EXPECT_TRUE(RE2::FullMatch(held.out,
                             R"(skipped effort_hours: judge-once: effort_hours set by student )"
                             R"(at 2026-03-04T03:05:\d\d\.\d{3}Z\n)"))
      << held.out;

  auto proposed = write({"set", "tasks/read-ch-3.md", "effort_hours=3", "importance=4", "--judged",
                         "--propose", "--evidence", R"({"source": "syllabus"})"},
                        agent);
  EXPECT_EQ(proposed.exit_code, 0) << proposed.err;
  // The six hex digits of the card's name are not known beforehand, so the name is captured here
  // to open the card and to build the messages expected from the repeat.
  std::string card;
  ASSERT_TRUE(
      RE2::FullMatch(proposed.out, R"(proposed (amend-read-ch-3-[0-9a-f]{6}\.md)\n)", &card))
      << proposed.out;
  const std::string text = note("approvals/" + card);
  // The card's date is the system's local date (America/Chicago), not the UTC date.
  EXPECT_NE(text.find("\r\nproposed_at: 2026-03-03\r\nfirst_proposed_at: 2026-03-03\r\n"),
            std::string::npos)
      << text;
  // `from` is still 2, not the 5 of the held run, so that run did not reach the note. Both fields
  // share one card.
  EXPECT_NE(text.find("\r\nchanges:\r\n  effort_hours:\r\n    from: 2\r\n    to: 3\r\n"
                      "  importance:\r\n    from: 3\r\n    to: 4\r\nid: appr_"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("(judge-once rule). Evidence: {\"source\": \"syllabus\"}\r\n\r\n```"),
            std::string::npos);

  // Counted just before the repeat, which gives the same values without evidence: it must point
  // both fields to the pending card and add no journal line.
  const std::size_t before = journal_lines().size();
  auto again = write(
      {"set", "tasks/read-ch-3.md", "effort_hours=3", "importance=4", "--judged", "--propose"},
      agent);
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "skipped effort_hours: judge-once: proposal already pending (" + card +
                           ")\nskipped importance: judge-once: proposal already pending (" + card +
                           ")\n");
  EXPECT_EQ(journal_lines().size(), before);
}

TEST_F(WriterCli, CreateDeleteMoveAndAppendBody) {
  auto created =
      write({"create", "tasks/essay.md", "--from-file", (fixtures() / "new-task.md").string()});
  EXPECT_EQ(created.exit_code, 0) << created.err;
  // Printed paths have backslashes, while the arguments and the journal lines use forward slashes.
  EXPECT_EQ(created.out, "created tasks\\essay.md\n");
  EXPECT_TRUE(RE2::FullMatch(note("tasks/essay.md"),
                             "---\r\ntitle: Essay draft\r\nid: task_[0-9a-f]{10}\r\n---\r\n"
                             "Outline first.\r\n"));

  auto archived = write({"delete", "tasks/a.md"});
  EXPECT_EQ(archived.exit_code, 0) << archived.err;
  EXPECT_EQ(archived.out, "archived to archive\\a-3.md\n");
  EXPECT_EQ(note("archive/a-3.md"), "---\nid: task_2222222222\ntitle: A\n---\nA body");

  // The note is named by its id, which must be found in the archive folder where the delete just
  // put it.
  auto moved = write({"move", "task_2222222222", "tasks/b.md"});
  EXPECT_EQ(moved.exit_code, 0) << moved.err;
  EXPECT_EQ(moved.out, "moved to tasks\\b.md\n");

  auto appended = write({"append-body", "tasks/b.md", "--line", "call the TA"});
  EXPECT_EQ(appended.out, "appended\n");
  // The archived note had LF line ends and no final newline; after the move and the append every
  // line ends in CRLF.
  EXPECT_EQ(note("tasks/b.md"),
            "---\r\nid: task_2222222222\r\ntitle: A\r\n---\r\nA body\r\n\r\n> call the TA\r\n");
  auto present = write({"append-body", "tasks/b.md", "--line", "call the TA"});
  EXPECT_EQ(present.out, "already present\n");

  auto lines = journal_lines();
  // Five runs leave four lines, for create, delete, move and the first append; the repeated append
  // finds its line present and journals nothing.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[1].find(R"("new": "archive/a-3.md", "old": "tasks/a.md", "op": "delete")"),
            std::string::npos);
  EXPECT_NE(lines[2].find(R"("new": "tasks/b.md", "old": "archive/a-3.md", "op": "move")"),
            std::string::npos);
}

}  // namespace
}  // namespace brisol::testing
