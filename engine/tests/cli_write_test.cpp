// Whole-process `write`: the lines it prints, the journal records it leaves, its exit codes.
#include <gtest/gtest.h>

#include <map>

#include "support/support.hpp"
#include "support/unwritable_note.hpp"
#include "support/windows_engine.hpp"

namespace brisol::testing {
namespace {

// The note has both an id and a path, so tests can address it either way. Tests of refused writes
// compare the file with this text byte for byte.
constexpr std::string_view kTask =
    "---\nid: task_0123456789\ntitle: Old title\nstatus: open\n---\nRead the chapter.\n";

// Gives each test its own vault with one open task and a config naming student as the human actor.
// A test runs the engine through write(), then reads the journal and the note back from disk, so
// it checks what the process left behind and not only what it printed.
class CliWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(vault_ / "config/actor.yaml", "human_actor: student\n");
    write_file(vault_ / "tasks/a.md", kTask);
  }

  // The arguments go in after the vault option, so options of write itself, such as --actor, have
  // to come first in the list, ahead of the subcommand; the parser refuses --actor after it.
  ProcessResult write(std::vector<std::string> args) {
    args.insert(args.begin(), {"write", "--vault", vault_.path().string()});
    return run_engine(args, {.env = {{"BRISOL_DEVICE", "desk"}}});
  }

  // Every journal line of the vault, in file order.
  std::vector<std::string> journal_lines() {
    std::vector<std::string> out;
    auto folder = vault_ / "state/journal";
    // A vault with no journal folder counts as zero records; iterating a missing folder would
    // throw instead.
    if (!fs::exists(folder)) return out;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
    // Directory iteration has no defined order, so the paths are sorted to give the records a
    // stable sequence.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      for (auto& line : lines_of(read_file(f))) {
        // Blank lines are dropped so that the size of the result equals the number of records.
        if (!line.empty()) out.push_back(line);
      }
    }
    return out;
  }

  TempDir vault_;
};

TEST_F(CliWrite, SetPrintsOneLinePerChangedFieldAndJournalsEach) {
  // No --via is given, so the "cli" found in the record below is the default. Each pair is one
  // argument, which lets the title hold spaces without quoting.
  auto r = write({"--actor", "student", "set", "tasks/a.md", "status=done", "title=Read ch 3"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "set status\nset title\n");
  auto records = journal_lines();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0].find("\"actor\": \"student\""), std::string::npos);
  EXPECT_NE(records[0].find("\"via\": \"cli\""), std::string::npos);
  auto note = read_file(vault_ / "tasks/a.md");
  EXPECT_NE(note.find("status: done"), std::string::npos);
  EXPECT_NE(note.find("title: Read ch 3"), std::string::npos);
}

TEST_F(CliWrite, TheActorDefaultsToTheVaultsHumanTokenAndTheLaterPairWins) {
  // The note is addressed by its id here. Both pairs name status: the second is trimmed to
  // status=blocked and replaces done before anything is applied, so there is one printed line and
  // one record, not two.
  auto r = write({"--via", "local-runner", "--run-id", "local-2026-09-01T07:00:00Z", "set",
                  "task_0123456789", "status=done", " status = blocked "});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "set status\n");
  auto records = journal_lines();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("\"actor\": \"student\""), std::string::npos);
  EXPECT_NE(records[0].find("\"via\": \"local-runner\""), std::string::npos);
  EXPECT_NE(records[0].find("\"run_id\": \"local-2026-09-01T07:00:00Z\""), std::string::npos);
  EXPECT_NE(read_file(vault_ / "tasks/a.md").find("status: blocked"), std::string::npos);
}

TEST_F(CliWrite, ArgumentErrorsExitOneBeforeAnythingIsWritten) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The first and third cases also carry a valid status=done, which must not be applied when
  // another argument is bad. The quoting of the bad word depends on its content: abc is shown in
  // single quotes, while it's contains one and is shown in double quotes.
  const std::vector<Case> cases = {
      {{"set", "tasks/a.md", "status=done", "abc"},
       "brisol-engine: expected field=literal, got 'abc'\n"},
      {{"set", "tasks/a.md", "it's"}, "brisol-engine: expected field=literal, got \"it's\"\n"},
      {{"set", "--inputs", "[1, 2]", "tasks/a.md", "status=done"},
       "brisol-engine: --inputs must be a JSON object\n"},
  };
  for (const auto& c : cases) {
    auto r = write(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  auto bad_json = write({"set", "--evidence", "{nope", "tasks/a.md", "status=done"});
  EXPECT_EQ(bad_json.exit_code, 1);
  EXPECT_TRUE(bad_json.err.starts_with("brisol-engine: ")) << bad_json.err;
  EXPECT_EQ(bad_json.err.find("nope"), std::string::npos);  // the reader never quotes input

  // An empty --inputs is no inputs at all.
  auto empty_inputs = write({"set", "--inputs", "", "tasks/a.md", "status=done"});
  EXPECT_EQ(empty_inputs.exit_code, 0) << empty_inputs.err;

  // The four refused calls left no record, so the single one here belongs to the call with empty
  // inputs.
  EXPECT_EQ(journal_lines().size(), 1u);
}

TEST_F(CliWrite, AWriterErrorExitsOneWithItsText) {
  // These arguments are well formed, so the failure comes from looking up the note. It shares exit
  // code 1 with argument errors, and the journal must stay empty.
  auto r = write({"set", "tasks/missing.md", "status=done"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("brisol-engine: ")) << r.err;
  EXPECT_TRUE(journal_lines().empty());
}

TEST_F(CliWrite, ANoteTheFileSystemRefusesIsRefusedBeforeItsRecordIsJournaled) {
  {
    // The inner block limits how long the note stays unwritable: this object goes out of scope at
    // the closing brace, before the last write of the test.
    UnwritableNote read_only(vault_ / "tasks/a.md");
    if (!read_only.made()) GTEST_SKIP() << "the note cannot be made unwritable here";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"set", "tasks/a.md", "status=done"},
          std::vector<std::string>{"append-body", "tasks/a.md", "--line", "checked"}}) {
      auto r = write(args);
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(r.err.starts_with("brisol-engine: io: tasks/a.md: ")) << r.err;
    }
    // The journal claims nothing the note does not hold, so no later run re-applies or corrects
    // anything.
    EXPECT_TRUE(journal_lines().empty());
    // A rank run stands in for the later run that would act on a false journal record. It must
    // succeed and leave the note as it was.
    auto ranked = run_engine({"rank", "--vault", vault_.path().string(), "--today", "2026-03-04"},
                             {.env = {{"BRISOL_DEVICE", "desk"}}});
    EXPECT_EQ(ranked.exit_code, 0) << ranked.err;
    // Rank may journal records of its own, so the check looks for a status change instead of
    // expecting an empty journal.
    for (const std::string& line : journal_lines()) {
      EXPECT_EQ(line.find("\"field\": \"status\""), std::string::npos) << line;
    }
    EXPECT_EQ(read_file(vault_ / "tasks/a.md"), kTask);
  }
  // Writable again, the same write lands.
  auto r = write({"set", "tasks/a.md", "status=done"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(read_file(vault_ / "tasks/a.md").find("status: done"), std::string::npos);
}

TEST_F(CliWrite, CreateDeleteMoveAndAppendBodyPrintTheirLines) {
  // The source file uses CRLF line ends, so create has to accept front matter whose fence lines
  // end in a carriage return.
  write_file(vault_ / "new.txt", "---\r\ntitle: New\r\nstatus: open\r\n---\r\nBody\r\n");
  auto created = write({"create", "tasks/new.md", "--from-file", (vault_ / "new.txt").string()});
  EXPECT_EQ(created.exit_code, 0) << created.err;
  // Paths are printed with backslashes on every system, although the argument used a forward
  // slash.
  EXPECT_EQ(created.out, "created tasks\\new.md\n");
  EXPECT_TRUE(fs::exists(vault_ / "tasks/new.md"));

  auto appended = write({"append-body", "tasks/new.md", "--line", "checked"});
  EXPECT_EQ(appended.out, "appended\n");
  // Appending a line the note already holds is a success with its own message, not an error, so a
  // repeated call is harmless.
  auto again = write({"append-body", "tasks/new.md", "--line", "checked"});
  EXPECT_EQ(again.out, "already present\n");
  EXPECT_EQ(again.exit_code, 0);

  auto moved = write({"move", "tasks/new.md", "courses/new.md"});
  EXPECT_EQ(moved.exit_code, 0) << moved.err;
  EXPECT_EQ(moved.out, "moved to courses\\new.md\n");

  // Delete moves the note into the archive folder under its own file name instead of erasing it,
  // hence the two existence checks below.
  auto deleted = write({"delete", "tasks/a.md"});
  EXPECT_EQ(deleted.exit_code, 0) << deleted.err;
  EXPECT_EQ(deleted.out, "archived to archive\\a.md\n");
  EXPECT_FALSE(fs::exists(vault_ / "tasks/a.md"));
  EXPECT_TRUE(fs::exists(vault_ / "archive/a.md"));

  // create, append_body, move, delete: one record each; the second append wrote nothing.
  EXPECT_EQ(journal_lines().size(), 4u);
}

// The system's text alone would not say which file it means.
TEST_F(CliWrite, CreateFromAFileThatCannotBeReadIsARuntimeErrorNamingTheFile) {
  // The byte E9 is an accented e in Latin-1, but in UTF-8 it opens a three-byte sequence. A
  // newline follows instead of a continuation byte, so the text is invalid.
  write_file(vault_ / "latin1.txt", "---\ntitle: caf\xe9\n---\n");
  struct Case {
    fs::path file;
    std::string problem;
  } cases[] = {
      {vault_ / "nope.txt", "No such file or directory"},
      {vault_ / "latin1.txt", "stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    auto r = write({"create", "tasks/new.md", "--from-file", c.file.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "brisol-engine: --from-file " + shown_path(c.file) + ": " + c.problem + "\n");
    EXPECT_FALSE(fs::exists(vault_ / "tasks/new.md"));
  }
}

// COM with a superscript digit is a device name on Windows: a note so named would never sync
// to a Windows desktop, so it is refused on every system.
TEST_F(CliWrite, CreateRefusesANameWindowsCannotHold) {
  write_file(vault_ / "new.txt", "---\ntitle: New\n---\n");
  // The names use superscript one and superscript three. The second is also lower case with an
  // extra extension, so the check has to ignore case and look only at the part before the first
  // dot: lpt³.draft.md is judged by lpt³.
  for (const std::string name : {"tasks/COM\u00b9.md", "tasks/lpt\u00b3.draft.md"}) {
    auto r = write({"create", name, "--from-file", (vault_ / "new.txt").string()});
    EXPECT_EQ(r.exit_code, 1) << name;
    EXPECT_TRUE(r.err.starts_with("brisol-engine: a name Windows cannot hold: ")) << r.err;
    EXPECT_FALSE(fs::exists(vault_ / name)) << name;
  }
  EXPECT_TRUE(journal_lines().empty());
}

TEST_F(CliWrite, AnUnresolvableActorExitsTwoAndWritesNothing) {
  // A bare word is valid YAML but a scalar, not a mapping, so no human_actor can be read from it.
  write_file(vault_ / "config/actor.yaml", "student\n");
  auto r = write({"set", "tasks/a.md", "status=done"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "brisol-engine: config/actor.yaml: it is not a YAML mapping; the file must be one "
            "line, human_actor: student or human_actor: orlet\n");
  EXPECT_EQ(read_file(vault_ / "tasks/a.md"), kTask);
  // Not even the state folder may appear, which shows that the run stopped before any journaling.
  EXPECT_FALSE(fs::exists(vault_ / "state"));

  // An actor given explicitly is not resolved at start-up; the writer refuses it instead.
  auto refused = write({"--actor", "someone", "set", "tasks/a.md", "status=done"});
  // The config is still broken at this point. Exit code 1 instead of 2 shows that the run got past
  // start-up and was refused later.
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(read_file(vault_ / "tasks/a.md"), kTask);
}

// Uses no fixture, because CliWrite would set up a working vault. Five subcommands run against two
// bad vault paths, and a snapshot of the temp folder is compared before and after.
TEST(CliWriteVault, AMissingOrFileVaultFailsAsRankDoesAndChangesNothing) {
  TempDir dir;
  // The source note lies outside both vault paths and is readable, so create can fail only because
  // of the vault.
  write_file(dir / "note.md", "---\ntitle: New\n---\n");
  write_file(dir / "file", "x");
  // Every path below the temp folder with its bytes (folders as "/").
  const auto tree = [&] {
    // Keying by path makes the comparison independent of the order in which the folder is walked.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      out[e.path().string()] = e.is_directory() ? "/" : read_file(e.path());
    }
    return out;
  };
  const auto before = tree();
  const std::vector<std::vector<std::string>> subcommands = {
      {"create", "tasks/new.md", "--from-file", (dir / "note.md").string()},
      {"set", "tasks/a.md", "status=done"},
      {"delete", "tasks/a.md"},
      {"move", "tasks/a.md", "tasks/b.md"},
      {"append-body", "tasks/a.md", "--line", "more"},
  };
  // One path does not exist and the other is a regular file; each has its own message, which must
  // be the same for every subcommand.
  const struct {
    fs::path vault;
    std::string err;
  } vaults[] = {
      {dir / "with-typo",
       "brisol-engine: vault not found: " + shown_path(dir / "with-typo") + "\n"},
      {dir / "file", "brisol-engine: vault is not a folder: " + shown_path(dir / "file") + "\n"},
  };
  for (const auto& v : vaults) {
    for (const auto& sub : subcommands) {
      std::vector<std::string> args = {"write", "--vault", v.vault.string()};
      args.insert(args.end(), sub.begin(), sub.end());
      const auto r = run_engine(
          args,
          {.env = {{"BRISOL_DEVICE", "desk"}}, .faketime = "2026-03-04 08:00:00", .tz = "UTC"});
      EXPECT_EQ(r.exit_code, 1) << sub[0];
      EXPECT_EQ(r.out, "") << sub[0];
      EXPECT_EQ(r.err, v.err) << sub[0];
    }
  }
  // One comparison covers the ten runs. A vault folder created by mistake at the mistyped path
  // would show up as an extra key.
  EXPECT_EQ(tree(), before);
}

}  // namespace
}  // namespace brisol::testing
