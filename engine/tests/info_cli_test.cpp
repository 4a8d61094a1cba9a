// Whole-process `info open|close|list`: printed lines, exit codes, the note written and archived.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "support/support.hpp"

namespace brisol::testing {
namespace {

// Runs the engine's `info` command as a separate process against a temporary vault and checks what
// it prints, how it exits and what it leaves on disk. Tests go through one helper that builds the
// command line under a fixed clock, and the other helpers read back the opened id, the journal and
// a note's keys. An item starts as a note in info/, is listed while open, and is moved to archive/
// when closed by key or id. Calls within a test share the vault, so each step depends on the ones
// before it. GoogleTest builds a new fixture, and so a new vault, for each test.
class InfoCli : public ::testing::Test {
 protected:
  void SetUp() override { write_file(vault_ / "config/actor.yaml", "human_actor: student\n"); }

  // Both inserts go to the front, so the later one ends up first: info({"list"}, {"--actor", "x"})
  // runs `info --vault V --actor x list`. What is passed in `before` therefore stands ahead of the
  // subcommand.
  ProcessResult info(std::vector<std::string> args, std::vector<std::string> before = {}) {
    args.insert(args.begin(), before.begin(), before.end());
    args.insert(args.begin(), {"info", "--vault", vault_.path().string()});
    return run_engine(
        args, {.env = {{"BRISOL_DEVICE", "desk"}}, .faketime = "2026-09-01 07:00:00", .tz = "UTC"});
  }

  // Opens an item and returns its id (from "opened {id}.md").
  std::string open(std::vector<std::string> args) {
    // The checks here are EXPECT because ASSERT cannot be used in a function that returns a value.
    // After a failure the id may come back empty and the test goes on.
    args.insert(args.begin(), "open");
    auto r = info(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string id;
    EXPECT_TRUE(RE2::FullMatch(r.out, R"(opened (info_[0-9a-f]{10})\.md\n)", &id)) << r.out;
    return id;
  }

  // The file name is the day of the fixed clock in info(), so a change of that date has to be made
  // here too. Blank lines are dropped so that the size counts records.
  std::vector<std::string> journal_lines() {
    std::vector<std::string> out;
    for (auto& line : lines_of(read_file(vault_ / "state/journal/2026-09-01.jsonl"))) {
      if (!line.empty()) out.push_back(line);
    }
    return out;
  }

  // The frontmatter keys of a note, in file order.
  std::vector<std::string> keys_of(const fs::path& note) {
    std::vector<std::string> keys;
    auto lines = lines_of(read_file(note));
    // Starts at 1 to skip the opening "---" and stops at the closing one. The pattern is anchored,
    // so indented lines and list items yield no key.
    for (std::size_t i = 1; i < lines.size() && lines[i] != "---"; ++i) {
      std::string key;
      if (RE2::PartialMatch(lines[i], R"(^([a-z_]+):)", &key)) keys.push_back(key);
    }
    return keys;
  }

  TempDir vault_;
};

TEST_F(InfoCli, OpenListAndCloseByKey) {
  const std::string id = open({"--title", "Package at desk", "--kind", "package", "--close-key",
                               "pkg-1", "--expires", "2026-09-10"});
  const fs::path note = vault_ / ("info/" + id + ".md");
  // closed_at and closed_by are already there on an open item, and the order is the note's own,
  // not that of the options given.
  EXPECT_EQ(keys_of(note), (std::vector<std::string>{"type", "id", "status", "kind", "title",
                                                     "opened_at", "opened_by", "close_key",
                                                     "expires", "closed_at", "closed_by"}));
  const std::string text = read_file(note);
  EXPECT_NE(text.find("opened_at: '2026-09-01T07:00:"), std::string::npos) << text;
  EXPECT_NE(text.find("opened_by: student\r\nclose_key: pkg-1\r\nexpires: 2026-09-10\r\n"),
            std::string::npos)
      << text;

  // The kind is padded to eight characters before the two-space gap: "package" is followed by
  // three spaces, "notice" by four.
  auto list = info({"list"});
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_EQ(list.out, id + "  package   expires=2026-09-10  Package at desk\n");

  auto close = info({"close", "--key", "pkg-1"}, {"--via", "anything-goes"});
  EXPECT_EQ(close.exit_code, 0) << close.err;
  // The printed path has a backslash, whatever separator the test uses to read the file.
  EXPECT_EQ(close.out, "closed -> archive\\" + id + ".md\n");
  EXPECT_FALSE(fs::exists(note));
  const std::string archived = read_file(vault_ / ("archive/" + id + ".md"));
  EXPECT_NE(archived.find("status: \"closed\"\r\n"), std::string::npos) << archived;
  EXPECT_NE(archived.find("closed_by: \"student\"\r\n"), std::string::npos) << archived;
  auto records = journal_lines();
  ASSERT_EQ(records.size(), 5u);  // create, three sets, delete
  EXPECT_NE(records[4].find("\"op\": \"delete\""), std::string::npos);
  EXPECT_NE(records[4].find("\"via\": \"anything-goes\""), std::string::npos);

  // Once archived, the item is neither listed nor found by its id, and closing it again succeeds
  // without output.
  EXPECT_EQ(info({"list"}).out, "");
  auto again = info({"close", "--id", id});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out, "");
}

TEST_F(InfoCli, ClosingOneKeyClosesEveryItemWithIt) {
  const std::string a = open({"--title", "A", "--close-key", "k"});
  const std::string b =
      open({"--title", "B", "--close-key", "k", "--opened-by", "agent:brisol.mail"});
  const std::string c = open({"--title", "C", "--close-key", "other"});
  auto r = info({"close", "--key", "k", "--closed-by", "agent:brisol.judge"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  // The ids are not known in advance, so min and max give the expected order: closed items are
  // printed by ascending id.
  std::vector<std::string> want = {"closed -> archive\\" + std::min(a, b) + ".md",
                                   "closed -> archive\\" + std::max(a, b) + ".md"};
  EXPECT_EQ(lines, want);
  EXPECT_NE(read_file(vault_ / ("archive/" + b + ".md")).find("closed_by: \"agent:brisol.judge\""),
            std::string::npos);
  EXPECT_TRUE(fs::exists(vault_ / ("info/" + c + ".md")));
}

TEST_F(InfoCli, BadInputExitCodesAndNothingWritten) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;  // empty: only the exit code is checked (parser texts)
  };
  // Exit code 2 goes with arguments refused as usage errors, such as month 13 or a key together
  // with an id. A bare `close` gets past that stage and fails with 1.
  const std::vector<Case> cases = {
      {{"open", "--title", "x", "--expires", "2026-13-01"},
       2,
       "brisol-engine: --expires must be YYYY-MM-DD, got '2026-13-01'\n"},
      {{"open", "--title", "x", "--expires", "Friday"},
       2,
       "brisol-engine: --expires must be YYYY-MM-DD, got 'Friday'\n"},
      {{"open", "--title", "x", "--kind", "urgent"}, 2, ""},
      {{"close", "--key", "a", "--id", "b"},
       2,
       "brisol-engine: close takes --key or --id, not both\n"},
      {{"close"}, 1, "brisol-engine: close_info needs key= or info_id=\n"},
      {{"close", "--key", "", "--id", ""}, 1, "brisol-engine: close_info needs key= or info_id=\n"},
  };
  for (const Case& c : cases) {
    auto r = info(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0] << " " << r.err;
    EXPECT_EQ(r.out, "");
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
  }
  // Checked after all the cases, so a single one that created a note or a journal record would
  // show here.
  EXPECT_FALSE(fs::exists(vault_ / "info"));
  EXPECT_FALSE(fs::exists(vault_ / "state"));
}

TEST_F(InfoCli, ActorsAreResolvedOrRefused) {
  // An actor that may not write is the writer's runtime error.
  auto refused = info({"open", "--title", "x"}, {"--actor", "mallory"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(refused.err.starts_with("brisol-engine: ")) << refused.err;
  // An actor file that cannot be read is a usage error for writes, and list needs no actor.
  write_file(vault_ / "config/actor.yaml", "human_actor: [a, b]\n");
  auto unresolved = info({"open", "--title", "x"});
  EXPECT_EQ(unresolved.exit_code, 2);
  EXPECT_TRUE(unresolved.err.starts_with("brisol-engine: ")) << unresolved.err;
  // The unreadable actor file stays in place from here on, so the last open also shows that a
  // write with a given actor works despite it.
  EXPECT_EQ(info({"list"}).exit_code, 0);
  EXPECT_FALSE(fs::exists(vault_ / "info"));
  // Given actors are used unchanged: --opened-by is a text of the note, --actor the writer.
  auto r = info({"open", "--title", "x", "--opened-by", "Someone Else"},
                {"--actor", "agent:brisol.mail"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string id;
  ASSERT_TRUE(RE2::FullMatch(r.out, R"(opened (info_[0-9a-f]{10})\.md\n)", &id)) << r.out;
  EXPECT_NE(read_file(vault_ / ("info/" + id + ".md")).find("opened_by: Someone Else\r\n"),
            std::string::npos);
  auto records = journal_lines();
  // One record in all: neither refused open above left a trace in the journal.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("\"actor\": \"agent:brisol.mail\""), std::string::npos);
}

TEST_F(InfoCli, EmptyExpiresIsNoneAndListShowsNone) {
  const std::string id = open({"--title", "Heads up", "--expires", ""});
  EXPECT_NE(read_file(vault_ / ("info/" + id + ".md")).find("expires: null\r\n"),
            std::string::npos);
  // This note has no id, kind or expires, and the list prints None for each instead of skipping
  // it. The opened item got the kind "notice" without asking for one.
  write_file(vault_ / "info/hand.md", "---\ntype: info\nstatus: open\ntitle: By hand\n---\n");
  auto list = info({"list"});
  auto lines = lines_of(list.out);
  ASSERT_EQ(lines.size(), 2u) << list.out;
  EXPECT_EQ(lines[0], "None  None      expires=None  By hand");
  EXPECT_EQ(lines[1], id + "  notice    expires=None  Heads up");
}

TEST_F(InfoCli, AFailedArchiveIsReportedAndFinishedByTheNextClose) {
  const std::string id = open({"--title", "Parcel", "--close-key", "p"});
  // A plain file under this name keeps the folder from being made, so the close fails at its last
  // step, after the note has been marked closed.
  write_file(vault_ / "archive", "a file where the folder should be");
  auto failed = info({"close", "--key", "p"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_TRUE(failed.err.starts_with("brisol-engine: io: archive: ")) << failed.err;
  EXPECT_EQ(info({"list"}).out, "");  // closed, not yet archived
  fs::remove(vault_ / "archive");
  // The key still finds the note although it is already closed, because it is still in info/. The
  // retry prints the same line as an undisturbed close.
  auto retried = info({"close", "--key", "p"});
  EXPECT_EQ(retried.exit_code, 0) << retried.err;
  EXPECT_EQ(retried.out, "closed -> archive\\" + id + ".md\n");
  EXPECT_FALSE(fs::exists(vault_ / ("info/" + id + ".md")));
}

}  // namespace
}  // namespace brisol::testing
