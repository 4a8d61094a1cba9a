/*
 * Exercises the run ledger, where start, step and end records are appended to one JSON-lines file
 * per day under state/runs, and the lookup of the vault's short git hash. Each fixture installs a
 * fake platform and a temporary vault, so the tests choose the clock and environment that the
 * called functions see. The record tests call a function, then compare both its return value and
 * what it left on disk. The git tests put a shell script named git on the fake PATH, or use the
 * real one, and must set up PATH and the repository markers before asking.
 */
#include "runs/run_records.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "journal/journal_reader.hpp"
#include "platform/platform.hpp"
#include "support/fake_platform.hpp"
#include "support/support.hpp"
#include "support/windows_skips.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"

namespace brisol::runs {
namespace {

using namespace std::chrono;
using brisol::testing::lines_of;
using brisol::testing::read_file;
using brisol::testing::run_program;
using brisol::testing::TempDir;
using brisol::testing::write_file;

// Takes the fields as UTC with no zone applied, so expected timestamps can be written by hand:
// utc(2026, 8, 26, 8, 0, 5, 123) is 2026-08-26T08:00:05.123Z.
system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s = 0, int ms = 0) {
  return sys_days{year(y) / month(mo) / day(d)} + hours(h) + minutes(mi) + seconds(s) +
         milliseconds(ms);
}

// Reads back one day file in the order it was written. Lines that do not parse are dropped, so an
// index here counts readable records, not lines of the file.
std::vector<JsonValue> ledger(const TempDir& vault, std::string_view day) {
  std::vector<JsonValue> out;
  for (const auto& line : lines_of(read_file(vault / fmt::format("state/runs/{}.jsonl", day)))) {
    // The last argument turns parse exceptions off: a damaged line comes back as a discarded value
    // instead of ending the test.
    auto record = JsonValue::parse(line, nullptr, false);
    if (!record.is_discarded()) out.push_back(record);
  }
  return out;
}

// Member order matters: the fake must exist before the scope object that takes it, and it outlives
// that object because members are destroyed in reverse. The clock stands still until a test moves
// it, so a record given no time of its own lands in the file for 2026-08-26.
class RunRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.environment["BRISOL_DEVICE"] = "DESK-7";
    fake.environment["PATH"] = "/usr/bin:/bin";
    // The 123 milliseconds show where precision is kept: a record's ts carries them, while a run
    // id is cut to whole seconds.
    fake.clock = utc(2026, 8, 26, 8, 0, 5, 123);
  }
  platform::FakePlatform fake;
  platform::ScopedPlatform scoped{fake};
  TempDir vault;
};

TEST_F(RunRecordsTest, StartRecordAndRunId) {
  auto run_id = start_run(vault.path(), "local", std::nullopt, "abc1234");
  EXPECT_EQ(run_id, "local-2026-08-26T08:00:05Z");
  EXPECT_TRUE(is_valid_run_id(run_id));
  auto records = ledger(vault, "2026-08-26");
  ASSERT_EQ(records.size(), 1u);
  // Compares the raw text, which pins what parsing would hide: keys in alphabetical order, a space
  // after each colon and comma, and a CRLF line end. The seq is copied from the record itself,
  // because the counter runs on through the whole process and its value depends on what ran
  // before.
  EXPECT_EQ(read_file(vault / "state/runs/2026-08-26.jsonl"),
            fmt::format("{{\"device\": \"DESK-7\", \"git_before\": \"abc1234\", \"phase\": "
                        "\"start\", \"run_id\": \"local-2026-08-26T08:00:05Z\", \"runner\": "
                        "\"local\", \"seq\": {}, \"ts\": \"2026-08-26T08:00:05.123Z\"}}\r\n",
                        records[0]["seq"].get<std::int64_t>()));
}

TEST_F(RunRecordsTest, SeqIsItsOwnProcessWideCounter) {
  // Draws a number from the same counter, so the next two records must follow it directly: if this
  // gives 5, the start record gets 6 and the step 7.
  auto a = next_run_record_seq();
  start_run(vault.path(), "local", std::nullopt, std::nullopt);
  record_run_step(vault.path(), "r", "n", "ok", {}, "");
  auto records = ledger(vault, "2026-08-26");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["seq"], a + 1);
  EXPECT_EQ(records[1]["seq"], a + 2);
  // An unknown revision is written as null; the key is not left out.
  EXPECT_TRUE(records[0]["git_before"].is_null());
  // The journal's counter is not advanced by run records.
  journal::Journal journal = journal::journal_open(vault.path());
  JsonValue record = {{"ts", "2026-08-26T08:00:05.123Z"}, {"op", "set"}};
  ASSERT_TRUE(journal::append_journal_record(journal, record).has_value());
  // This run record sits between two journal appends on purpose. With a shared counter the second
  // journal line would be two above the first, not one.
  start_run(vault.path(), "local");
  ASSERT_TRUE(journal::append_journal_record(journal, record).has_value());
  auto journal_lines = lines_of(read_file(vault / "state/journal/2026-08-26.jsonl"));
  ASSERT_EQ(journal_lines.size(), 2u);
  EXPECT_EQ(JsonValue::parse(journal_lines[1])["seq"].get<std::int64_t>(),
            JsonValue::parse(journal_lines[0])["seq"].get<std::int64_t>() + 1);
}

TEST_F(RunRecordsTest, StepRecordCountsLaterDuplicatesWin) {
  // The run id is dated 2026-09-01, yet the record is looked up in the file for 2026-08-26: the
  // clock picks the day file, not the date in the id.
  record_run_step(vault.path(), "manual-2026-09-01T07:00:00Z", "fetch", "WARN",
                  {{"a", 1}, {"b", -2}, {"a", 2}}, "hi");
  auto records = ledger(vault, "2026-08-26");
  ASSERT_EQ(records.size(), 1u);
  // The key "a" is given as 1 and then as 2, and only the 2 is kept. Negative counts pass through
  // unchanged.
  EXPECT_EQ(records[0]["counts"], JsonValue::parse(R"({"a": 2, "b": -2})"));
  EXPECT_EQ(records[0]["phase"], "step");
  EXPECT_EQ(records[0]["name"], "fetch");
  EXPECT_EQ(records[0]["result"], "WARN");
  EXPECT_EQ(records[0]["message"], "hi");
  EXPECT_EQ(records[0]["run_id"], "manual-2026-09-01T07:00:00Z");
}

TEST_F(RunRecordsTest, EndGathersOutsideStepsFirstAcrossMidnight) {
  // The run starts a minute before midnight and ends a minute after it, so its steps lie in two
  // day files and both must be read.
  const std::string id = "local-2026-08-25T23:59:00Z";
  record_run_step(vault.path(), id, "outside-1", "ok", {{"n", 1}}, "",
                  utc(2026, 8, 25, 23, 59, 30));
  // Has the same start time as the run under test and differs only in the runner, so it shows that
  // steps are matched on the whole run id.
  record_run_step(vault.path(), "other-2026-08-25T23:59:00Z", "x", "ok", {}, "",
                  utc(2026, 8, 25, 23, 59, 31));
  record_run_step(vault.path(), id, "outside-2", "FAIL", {}, "late", utc(2026, 8, 26, 0, 0, 10));
  // Hand-written lines: a start record of the run, a step whose counts is not an object and
  // whose message is missing (its run id written with escapes), a damaged line, a step whose
  // run id is no text, a step from long before the run.
  write_file(
      vault / "state/runs/2026-08-26.jsonl",
      read_file(vault / "state/runs/2026-08-26.jsonl") + "{\"phase\": \"start\", \"run_id\": \"" +
          id +
          "\", \"ts\": \"2026-08-26T00:00:11.000Z\"}\r\n"
          "{\"counts\": 5, \"name\": \"odd\", \"phase\": \"step\", \"run_id\": "
          "\"\\u006cocal\\u002d2026-08-25T23:59:00Z\", \"ts\": \"2026-08-26T00:00:12.000Z\"}\r\n"
          "{broken\r\n"
          "{\"name\": \"numbered\", \"phase\": \"step\", \"run_id\": 7, "
          "\"ts\": \"2026-08-26T00:00:13.000Z\"}\r\n");
  // Carries the right run id but sits five days before the date in that id. It must not appear
  // among the steps, which shows that the date limits how far back the ledger is searched.
  write_file(vault / "state/runs/2026-08-20.jsonl",
             "{\"name\": \"old\", \"phase\": \"step\", \"run_id\": \"" + id +
                 "\", \"ts\": \"2026-08-20T00:00:00.000Z\"}\r\n");
  // end_run is given no time, so the end record takes its ts from this clock.
  fake.clock = utc(2026, 8, 26, 0, 1, 0);

  // The run's own step is handed over by the caller and is not in the ledger, so it can only reach
  // the end record through the last argument.
  StepResult own{"rank", "ok", {{"tasks", 3}}, ""};
  auto end = end_run(vault.path(), id, "ok", "wrote state/today.md", 4, std::nullopt, "beef",
                     {step_result_json(own)});
  std::vector<std::string> names;
  for (const auto& s : end["steps"]) names.push_back(s["name"].get<std::string>());
  // Ledger steps come first, in day-file order and then line order, and the caller's own steps
  // follow. "x", "numbered" and "old" are absent, and so is the start record, which is not a step.
  EXPECT_EQ(names, (std::vector<std::string>{"outside-1", "outside-2", "odd", "rank"}));
  // The entry is reduced to four keys: a counts value that is no object becomes an empty one,
  // missing texts become empty, and phase, run_id and ts are dropped.
  EXPECT_EQ(end["steps"][2], JsonValue::parse(R"({"counts": {}, "message": "", "name": "odd",
                                                   "result": ""})"));
  EXPECT_EQ(end["steps"][3], JsonValue::parse(R"({"counts": {"tasks": 3}, "message": "",
                                                   "name": "rank", "result": "ok"})"));
  EXPECT_EQ(end["runner"], "local");
  EXPECT_EQ(end["journal_records"], 4);
  EXPECT_EQ(end["git_after"], "beef");
  EXPECT_EQ(end["phase"], "end");
  auto written = ledger(vault, "2026-08-26");
  // The returned record and the appended line must agree. The end record is the last line because
  // end_run appends it after gathering the steps.
  EXPECT_EQ(written.back()["steps"], end["steps"]);
  EXPECT_EQ(written.back()["ts"], "2026-08-26T00:01:00.000Z");
}

TEST_F(RunRecordsTest, EndWithoutADateInTheRunIdReadsEveryDayFile) {
  // "nightly" holds no date to limit the search, so even a file more than six years older than the
  // clock has to be read.
  write_file(vault / "state/runs/2020-01-01.jsonl",
             "{\"name\": \"ancient\", \"phase\": \"step\", \"run_id\": \"nightly\", "
             "\"ts\": \"2020-01-01T00:00:00.000Z\"}\r\n");
  auto end = end_run(vault.path(), "nightly", "ok", "", 0);
  ASSERT_EQ(end["steps"].size(), 1u);
  EXPECT_EQ(end["steps"][0]["name"], "ancient");
  // With no date to cut off, the whole id serves as the runner.
  EXPECT_EQ(end["runner"], "nightly");
  EXPECT_TRUE(end["git_after"].is_null());
}

// A day file of the ledger that cannot be read may hold steps of the run: the end record lists
// those it read, and says which file it could not.
TEST_F(RunRecordsTest, EndNamesADayFileOfTheLedgerItCouldNotRead) {
  // The id is dated the 26th, but the unreadable file is the one for the 25th. The search
  // therefore has to begin before the id's own date for the warning to appear.
  const std::string id = "local-2026-08-26T08:00:00Z";
  record_run_step(vault.path(), id, "outside", "ok", {}, "", utc(2026, 8, 26, 8, 0, 1));
  // Listed, opened, and unreadable, as a failing disk is.
  std::filesystem::create_directories(vault / "state/runs/2026-08-25.jsonl");
  StepResult own{"rank", "ok", {}, ""};
  auto end =
      end_run(vault.path(), id, "ok", "", 0, std::nullopt, std::nullopt, {step_result_json(own)});
  // The warning takes the form of a step and stands after the steps read from the ledger and
  // before the caller's own, although the file it names is the earlier one.
  ASSERT_EQ(end["steps"].size(), 3u);
  EXPECT_EQ(end["steps"][0]["name"], "outside");
  EXPECT_EQ(end["steps"][1]["name"], "runs ledger");
  EXPECT_EQ(end["steps"][1]["result"], "WARN");
  const std::string message = end["steps"][1]["message"].get<std::string>();
  // Only the text around the parentheses is checked, which leaves the reason between them free to
  // vary.
  EXPECT_TRUE(message.starts_with("state/runs/2026-08-25.jsonl unreadable (")) << message;
  EXPECT_TRUE(message.ends_with("): the steps recorded there are not listed")) << message;
  EXPECT_EQ(end["steps"][2]["name"], "rank");
}

TEST(RunRecords, RunnerOfRunIdAndStepEntries) {
  // The runner ends where the date begins, not at the first hyphen, so runner names may contain
  // hyphens themselves.
  EXPECT_EQ(runner_of_run_id("cloud-routine-2026-01-01T06:00:00Z"), "cloud-routine");
  EXPECT_EQ(runner_of_run_id("local-runner-2026-08-26T08:00:05Z"), "local-runner");
  EXPECT_EQ(runner_of_run_id("nightly"), "nightly");
  // The name keeps its JSON type, here the number 3, and keys outside the four of a step entry are
  // dropped.
  EXPECT_EQ(step_entry_json(JsonValue::parse(R"({"name": 3, "extra": 1, "counts": {"a": 1}})")),
            JsonValue::parse(R"({"counts": {"a": 1}, "message": "", "name": 3, "result": ""})"));
  // A value that is no object at all still gives a complete entry made of defaults.
  EXPECT_EQ(step_entry_json(JsonValue::array()),
            JsonValue::parse(R"({"counts": {}, "message": "", "name": "", "result": ""})"));
}

TEST_F(RunRecordsTest, AFailedAppendNeverFailsTheCaller) {
  // A plain file where the state folder belongs makes it impossible to create state/runs, so each
  // append below fails.
  write_file(vault / "state", "not a folder");
  EXPECT_EQ(start_run(vault.path(), "local"), "local-2026-08-26T08:00:05Z");
  // The end record is still built and returned, so a caller can use it even when nothing reached
  // the disk.
  auto end = end_run(vault.path(), "local-2026-08-26T08:00:05Z", "ok", "s", 0);
  EXPECT_EQ(end["summary"], "s");
}

TEST_F(RunRecordsTest, FailRunWritesTheCrashTextAndARunnerLogLine) {
  // The line break and indent inside the error must shrink to one space, or the runner log entry
  // would spread over two lines.
  RankError error = RankErrorIo{"cannot write\n  state/today.md"};
  // The civil time, 03:00, goes only into the runner log, while the run id carries 08:00:05 in
  // UTC. The missing runner is taken from the run id.
  auto back =
      fail_run(vault.path(), "local-2026-08-26T08:00:05Z", std::nullopt,
               CivilDateTime::at(year_month_day{year(2026), month(8), day(26)}, 3, 0), error);
  // The error passed in comes back unchanged, line break included; only the recorded text is
  // flattened.
  EXPECT_EQ(format_rank_error(back), format_rank_error(error));
  auto records = ledger(vault, "2026-08-26");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["summary"], "engine crashed: Io: cannot write state/today.md");
  EXPECT_EQ(records[0]["result"], "FAIL");
  EXPECT_EQ(records[0]["journal_records"], 0);
  EXPECT_EQ(records[0]["runner"], "local");
  EXPECT_TRUE(records[0]["git_after"].is_null());  // the temp folder is no repository
  EXPECT_EQ(read_file(vault / "state/runner-log.md"),
            "- 2026-08-26 03:00 local FAIL engine crashed: Io: cannot write state/today.md\r\n");
}

// Sets no PATH of its own, so each test must put one in the fake environment before it asks for a
// revision.
class GitRevisionTest : public ::testing::Test {
 protected:
  // Every case runs git, or a shell script standing in for it.
  void SetUp() override { BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoPosixProgramsOnWindows); }
  platform::FakePlatform fake;
  platform::ScopedPlatform scoped{fake};
  TempDir vault;
  // Holds the fake git, apart from the vault, so that a git found here is not one lying in the
  // folder being asked about.
  TempDir bin;
  // Git is asked only where it could find a repository: these tests' fake gits answer in a
  // folder that looks like one.
  void look_like_a_repository() { std::filesystem::create_directories(vault.path() / ".git"); }
};

TEST_F(GitRevisionTest, ShortHashInARepositoryNoneOutsideOne) {
  fake.environment["PATH"] = "/usr/bin:/bin";
  // Asked before git init, so the same folder shows both outcomes: no answer now, a hash after the
  // commit.
  EXPECT_EQ(git_revision(vault.path()), std::nullopt);
  // A commit needs an author and a committer; naming them here keeps the test independent of the
  // machine's git settings.
  testing::RunOptions in_vault{.env = {{"GIT_AUTHOR_NAME", "t"},
                                       {"GIT_AUTHOR_EMAIL", "t@x"},
                                       {"GIT_COMMITTER_NAME", "t"},
                                       {"GIT_COMMITTER_EMAIL", "t@x"}},
                               .cwd = vault.path()};
  ASSERT_EQ(run_program({"git", "init", "-q"}, in_vault).exit_code, 0);
  // HEAD has no hash until a first commit exists, and an empty one is enough.
  ASSERT_EQ(run_program({"git", "commit", "-q", "--allow-empty", "-m", "x"}, in_vault).exit_code,
            0);
  auto expected = run_program({"git", "rev-parse", "--short", "HEAD"}, in_vault).out;
  auto revision = git_revision(vault.path());
  ASSERT_TRUE(revision.has_value());
  // The program's output ends in a newline that git_revision trims, so it is added back for the
  // comparison.
  EXPECT_EQ(*revision + "\n", expected);
}

// Overwrites any earlier script, so a test can change git's answer between two questions. The
// execute bits are needed for the file to be started as a program.
void fake_git(const std::filesystem::path& dir, std::string_view body) {
  write_file(dir / "git", std::string("#!/bin/sh\n") + std::string(body) + "\n");
  std::filesystem::permissions(
      dir / "git", std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                       std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                       std::filesystem::perms::others_exec);
}

// The run waits kGitTimeout; a short bound here shows the same giving up without the wait.
TEST_F(GitRevisionTest, AHungGitIsGivenUpAtTheTimeout) {
  // Without this no git would be started at all, and the test would get its empty answer without
  // ever reaching the timeout.
  look_like_a_repository();
  fake_git(bin.path(), "sleep 30");
  // The fake's folder comes first, so it wins over an installed git.
  fake.environment["PATH"] = bin.path().string() + ":/usr/bin:/bin";
  // The script sleeps for 30 seconds against a bound of 200 milliseconds, so only giving up can
  // end the call early.
  EXPECT_EQ(git_revision(vault.path(), milliseconds(200)), std::nullopt);
  // A git that answers is heard within the run's own bound.
  fake_git(bin.path(), "echo abc1234");
  EXPECT_EQ(git_revision(vault.path()), "abc1234");
}

// A question asked early is answered when the caller asks for the answer, once.
TEST_F(GitRevisionTest, AQuestionAskedEarlyIsAnsweredLater) {
  look_like_a_repository();
  fake_git(bin.path(), "echo abc1234");
  fake.environment["PATH"] = bin.path().string() + ":/usr/bin:/bin";
  RevisionQuestion question = ask_git_revision(vault.path());
  fake.environment["PATH"] = "/nowhere";  // git was found and started when asked
  EXPECT_EQ(question.answer(), "abc1234");
  // The first call used up the answer; a second one gives none rather than repeating it.
  EXPECT_EQ(question.answer(), std::nullopt);
  // A default-constructed question asked nothing, so it has no answer either.
  EXPECT_EQ(RevisionQuestion().answer(), std::nullopt);
}

TEST_F(GitRevisionTest, OutputIsTrimmedAndMustBeUtf8AndNonEmpty) {
  look_like_a_repository();
  fake.environment["PATH"] = bin.path().string() + ":/usr/bin:/bin";
  fake_git(bin.path(), "printf '  abc1234 \\n'");
  EXPECT_EQ(git_revision(vault.path()), "abc1234");
  // Only white space is left here, and trimming makes it empty, which counts as no revision.
  fake_git(bin.path(), "printf ' \\n'");
  EXPECT_EQ(git_revision(vault.path()), std::nullopt);
  // The octal escape gives the byte 0xFF, which cannot occur in UTF-8. The whole output is
  // refused, not just that byte.
  fake_git(bin.path(), "printf 'ab\\377'");
  EXPECT_EQ(git_revision(vault.path()), std::nullopt);
  // The exit code counts as well: output that looks fine is dropped when git reports failure.
  fake_git(bin.path(), "echo abc; exit 1");
  EXPECT_EQ(git_revision(vault.path()), std::nullopt);
}

TEST_F(GitRevisionTest, AGitPlantedInTheVaultIsNeverRun) {
  // Makes the vault pass the repository check, so the empty answer must come from the search for
  // the program.
  look_like_a_repository();
  fake_git(vault.path(), "echo planted");
  // In a PATH search an empty entry means the current folder, just as "." does, so either could
  // lead to the script in the vault.
  fake.environment["PATH"] = ".:";  // relative and empty entries only
  EXPECT_EQ(git_revision(vault.path()), std::nullopt);
}

// No process is started where git could find no repository; one is wherever it could: a
// ".git" in the vault or a folder above it, a bare repository above it, or GIT_DIR.
TEST_F(GitRevisionTest, GitIsAskedOnlyWhereItCouldFindARepository) {
  namespace fs = std::filesystem;
  // The fake git adds a line to this file whenever it runs. That tells "never started" apart from
  // "started, but the answer was dropped".
  const fs::path asked = bin.path() / "asked";
  fake_git(bin.path(), fmt::format("echo x >> '{}'; echo abc1234", asked.string()));
  fake.environment["PATH"] = bin.path().string() + ":/usr/bin:/bin";
  // Two levels below the vault's root, which leaves room to place repository markers above the
  // folder being asked about.
  const fs::path inner = vault.path() / "school/vault";
  fs::create_directories(inner);
  EXPECT_EQ(git_revision(inner), std::nullopt);
  EXPECT_FALSE(fs::exists(asked));

  using Make = std::function<void()>;
  // Each entry makes one kind of repository and nothing else. A .git may also be a plain file that
  // points elsewhere, and a bare repository is known by HEAD, objects and refs lying directly in a
  // folder.
  const std::vector<std::pair<std::string, Make>> repositories = {
      {"GIT_DIR", [&] { fake.environment["GIT_DIR"] = (vault.path() / "elsewhere").string(); }},
      {".git in the vault", [&] { fs::create_directories(inner / ".git"); }},
      {".git file above", [&] { write_file(vault.path() / "school/.git", "gitdir: /x\n"); }},
      {"bare repository above", [&] {
         write_file(vault.path() / "HEAD", "ref: refs/heads/main\n");
         fs::create_directories(vault.path() / "objects");
         fs::create_directories(vault.path() / "refs");
       }}};
  for (const auto& [what, make] : repositories) {
    make();
    EXPECT_EQ(git_revision(inner), "abc1234") << what;
    EXPECT_TRUE(fs::exists(asked)) << what;
    // Undoes the case completely. A leftover marker would let the next case pass on the strength
    // of this one, and a leftover "asked" file would hide that git was not started.
    fs::remove(asked);
    fake.environment.erase("GIT_DIR");
    for (const char* name : {"school/vault/.git", "school/.git", "HEAD", "objects", "refs"}) {
      fs::remove_all(vault.path() / name);
    }
  }
  // Through a link, the folders above the resolved vault count too.
  TempDir repo;
  fs::create_directories(repo.path() / ".git");
  fs::create_directories(repo.path() / "notes");
  // The .git lies beside the link's target, and no folder above the link's own path has one from
  // this test. Only resolving the link first can find it.
  fs::create_directory_symlink(repo.path() / "notes", vault.path() / "linked");
  EXPECT_EQ(git_revision(vault.path() / "linked"), "abc1234");
}

}  // namespace
}  // namespace brisol::runs
