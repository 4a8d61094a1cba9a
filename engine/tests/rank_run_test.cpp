// Whole-process runs of `rank` on small fixture vaults under a pinned clock and zone: the printed
// lines, the exit code, state/today.md byte for byte, the run records and the runner log.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/support.hpp"
#include "support/windows_engine.hpp"
#include "text/json_value.hpp"

namespace brisol::testing {
namespace {

const RunOptions kRankPinned{.faketime = "2026-03-04 08:00:00", .tz = "America/New_York"};

fs::path fixture(std::string_view name) {
  return source_dir() / "engine/tests/fixtures/rank" / name;
}

// A fresh copy of the basic fixture vault (five tasks, a recurring block on Wednesdays).
struct BasicVault {
  TempDir dir;
  fs::path vault = dir / "vault";
  BasicVault() { copy_tree(fixture("basic"), vault); }
};

std::vector<JsonValue> run_records(const fs::path& vault) {
  std::vector<JsonValue> out;
  if (!fs::exists(vault / "state/runs")) return out;
  for (const auto& entry : fs::directory_iterator(vault / "state/runs")) {
    for (const auto& line : lines_of(read_file(entry.path()))) {
      if (!line.empty()) out.push_back(JsonValue::parse(line));
    }
  }
  return out;
}

std::vector<std::string> step_names(const JsonValue& end) {
  std::vector<std::string> names;
  for (const auto& step : end.at("steps")) names.push_back(step.at("name").get<std::string>());
  return names;
}

const std::vector<std::string> kStepNames = {"passes", "tasks", "calendar", "events", "approvals"};

TEST(RankRun, BasicVaultWritesTheGoldenDayFileAndClosesItsRun) {
  BasicVault v;
  auto r = run_engine({"rank", "--vault", v.vault.string(), "--today", "2026-03-04"}, kRankPinned);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "wrote " + shown_path(v.vault / "state" / "today.md") +
                       "\nok today.md refreshed (4 active)\n");
  EXPECT_EQ(read_file(v.vault / "state/today.md"), read_file(fixture("basic-today.md")));

  const auto records = run_records(v.vault);
  ASSERT_EQ(records.size(), 2u);
  const JsonValue& start = records[0];
  const JsonValue& end = records[1];
  EXPECT_EQ(start.at("phase"), "start");
  EXPECT_EQ(start.at("runner"), "manual");
  EXPECT_TRUE(start.at("run_id").get<std::string>().starts_with("manual-2026-03-04T13:00:"));
  EXPECT_EQ(end.at("phase"), "end");
  EXPECT_EQ(end.at("run_id"), start.at("run_id"));
  EXPECT_EQ(end.at("result"), "ok");
  EXPECT_EQ(end.at("summary"), "today.md refreshed (4 active)");
  EXPECT_EQ(end.at("journal_records"), 0);
  EXPECT_EQ(step_names(end), kStepNames);
  const JsonValue& tasks = end.at("steps").at(1);
  EXPECT_EQ(tasks.at("counts"), JsonValue::parse(R"({"active": 4, "deficit_hours_x10": 0,
      "must_count": 1, "runway_days": -3, "unreadable": 0})"));
  for (const auto& step : end.at("steps")) EXPECT_EQ(step.at("result"), "ok") << step.dump();

  EXPECT_EQ(read_file(v.vault / "state/runner-log.md"),
            "- 2026-03-04 08:00 manual ok today.md refreshed (4 active)\r\n");
}

TEST(RankRun, UnreadableTaskIsPrintedNamedAndMakesTheRunWarn) {
  BasicVault v;
  write_file(v.vault / "tasks/broken.md", "---\ntitle: [unclosed\n---\n");
  auto r = run_engine({"rank", "--vault", v.vault.string(), "--today", "2026-03-04"}, kRankPinned);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "skipped (unreadable): " + shown_path(v.vault / "tasks" / "broken.md") +
                       "\nwrote " + shown_path(v.vault / "state" / "today.md") +
                       "\nWARN today.md refreshed (4 active; 1 unreadable: broken.md; passes: 1 "
                       "unreadable, 0 unwritable, 0 re-applied)\n");
  // The other tasks still rank: the day file is the same as without the broken note.
  EXPECT_EQ(read_file(v.vault / "state/today.md"), read_file(fixture("basic-today.md")));

  const auto records = run_records(v.vault);
  ASSERT_EQ(records.size(), 2u);
  const JsonValue& tasks = records[1].at("steps").at(1);
  EXPECT_EQ(tasks.at("result"), "WARN");
  EXPECT_EQ(tasks.at("message"), "1 unreadable: broken.md");
  EXPECT_EQ(tasks.at("counts").at("unreadable"), 1);
  EXPECT_EQ(records[1].at("result"), "WARN");
  EXPECT_EQ(read_file(v.vault / "state/runner-log.md"),
            "- 2026-03-04 08:00 manual WARN today.md refreshed (4 active; 1 unreadable: "
            "broken.md; passes: 1 unreadable, 0 unwritable, 0 re-applied)\r\n");
}

TEST(RankRun, BadInputStopsBeforeAnyRecordIsWritten) {
  struct Case {
    std::vector<std::string> extra;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--today", "2026-13-01"},
       "brisol-engine: --today must be an ISO date, got \"2026-13-01\"\n"},
      {{"--today", "2026-13-01", "--run-id", "local-2026-03-04T13:00:00Z"},
       "brisol-engine: --today must be an ISO date, got \"2026-13-01\"\n"},
      {{"--today", "2026-13-01", "--run-id", "Local-2026-03-04T13:00:00Z"},
       "brisol-engine: --run-id must look like <runner>-YYYY-MM-DDTHH:MM:SSZ, got "
       "\"Local-2026-03-04T13:00:00Z\"\n"},
  };
  for (const auto& c : cases) {
    BasicVault v;
    std::vector<std::string> args = {"rank", "--vault", v.vault.string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = run_engine(args, kRankPinned);
    EXPECT_EQ(r.exit_code, 2) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fs::exists(v.vault / "state/runs"));
    EXPECT_FALSE(fs::exists(v.vault / "state/today.md"));
    EXPECT_FALSE(fs::exists(v.vault / "state/runner-log.md"));
  }
}

TEST(RankRun, GivenRunIdWritesOnlyTheEndRecordWithTheRunnerAsGiven) {
  BasicVault v;
  auto r = run_engine({"rank", "--vault", v.vault.string(), "--today", "2026-03-04", "--runner",
                       "local", "--run-id", "local-2026-03-04T12:59:00Z"},
                      kRankPinned);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto records = run_records(v.vault);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("phase"), "end");
  EXPECT_EQ(records[0].at("run_id"), "local-2026-03-04T12:59:00Z");
  EXPECT_EQ(records[0].at("runner"), "local");
  EXPECT_EQ(step_names(records[0]), kStepNames);
  EXPECT_EQ(read_file(v.vault / "state/runner-log.md"),
            "- 2026-03-04 08:00 local ok today.md refreshed (4 active)\r\n");
  // The day file names the runner word as given.
  EXPECT_NE(read_file(v.vault / "state/today.md").find("*Generated 2026-03-04 08:00 by local*"),
            std::string::npos);
}

TEST(RankRun, WithoutTodayTheRunDateIsTheSystemZonesDate) {
  // 02:30 UTC on March 5 is still March 4 in New York (the system zone here) but March 5 in
  // the vault's zone when that is Asia/Tokyo: the run date follows the system zone.
  BasicVault v;
  write_file(v.vault / "config/ingest.yaml", "timezone: Asia/Tokyo\n");
  auto r = run_engine({"rank", "--vault", v.vault.string()},
                      {.faketime = "2026-03-04 21:30:00", .tz = "America/New_York"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string today = read_file(v.vault / "state/today.md");
  EXPECT_TRUE(today.starts_with("# Today — Wednesday, March 4\r\n")) << today;
  EXPECT_NE(today.find("*Generated 2026-03-05 11:30 by manual*"), std::string::npos) << today;
}

TEST(RankRun, DayFileThatCannotBeWrittenFailsTheRunWithItsEndRecord) {
  BasicVault v;
  fs::create_directories(v.vault / "state/today.md");  // a folder where the file should be
  auto r = run_engine({"rank", "--vault", v.vault.string(), "--today", "2026-03-04"}, kRankPinned);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("brisol-engine: state/today.md: ")) << r.err;

  const auto records = run_records(v.vault);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].at("phase"), "end");
  EXPECT_EQ(records[1].at("result"), "FAIL");
  EXPECT_TRUE(records[1].at("summary").get<std::string>().starts_with(
      "engine crashed: Io: state/today.md: "))
      << records[1].dump();
  const std::string log = read_file(v.vault / "state/runner-log.md");
  EXPECT_TRUE(log.starts_with("- 2026-03-04 08:00 manual FAIL engine crashed: Io: ")) << log;
}

// A run lock that cannot be taken as a regular file stops the run before anything is written,
// naming the lock file; the commands that must not stop the app name it in their skip line.
TEST(RankRun, ARunLockThatIsAFolderOrADanglingLinkRefusesTheRun) {
  struct Case {
    const char* name;
    bool link;
  };
  for (const Case c : {Case{"a folder", false}, Case{"a dangling link", true}}) {
    SCOPED_TRACE(c.name);
    if (c.link && windows_engine()) continue;  // Wine shows a host link as its target
    BasicVault v;
    const fs::path lock = v.vault / "state/run.lock";
    fs::create_directories(v.vault / "state");
    if (c.link) {
      fs::create_symlink(v.dir / "made-by-the-lock", lock);
    } else {
      fs::create_directories(lock);
    }
    auto r =
        run_engine({"rank", "--vault", v.vault.string(), "--today", "2026-03-04"}, kRankPinned);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("brisol-engine: io: ")) << r.err;
    EXPECT_NE(r.err.find("run.lock: "), std::string::npos) << r.err;
    EXPECT_TRUE(run_records(v.vault).empty());
    EXPECT_FALSE(fs::exists(v.vault / "state/today.md"));
    EXPECT_FALSE(fs::exists(v.dir / "made-by-the-lock"));
    const auto judge = run_engine({"judge", "--vault", v.vault.string()}, kRankPinned);
    EXPECT_EQ(judge.exit_code, 0);
    EXPECT_TRUE(judge.out.starts_with("judge: skipped (io: ")) << judge.out;
    EXPECT_NE(judge.out.find("run.lock: "), std::string::npos) << judge.out;
  }
}

// A journal day file of a gigabyte of zeros and a runner log of a gigabyte (sparse, as a crash or
// a bad copy leaves them): the run reads the day file a stretch at a time and reports it as one
// damaged line, reads the log from its end, and stays within a 2 GB address space throughout.
TEST(RankRun, AGigabyteOfZerosInADayFileAndTheLogRunsWithinTwoGigabytes) {
  SKIP_ON_WINDOWS_ENGINE("the address-space limit is a POSIX shell's");
  BasicVault v;
  const fs::path day = v.vault / "state/journal/2026-03-03.jsonl";
  const fs::path log = v.vault / "state/runner-log.md";
  for (const fs::path& file : {day, log}) {
    write_file(file, "");
    fs::resize_file(file, std::uintmax_t{1} << 30);
  }
  // A sanitizer's runtime maps terabytes of shadow memory as it starts, so a sanitized engine
  // cannot start under the limit: there the run is checked without it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const std::string limit;
#else
  const std::string limit = "ulimit -v 2097152 && ";
#endif
  const std::string rank = limit + pinned_clock_shell("2026-03-04 08:00:00") + "exec '" +
                           engine_binary().string() + "' rank --vault '" + v.vault.string() +
                           "' --today 2026-03-04";
  for (int run = 0; run < 2; ++run) {
    auto r = run_program({"/bin/sh", "-c", rank}, {.tz = "America/New_York"});
    ASSERT_EQ(r.exit_code, 0) << run << ": " << r.err;
    EXPECT_NE(r.out.find("journal: 2026-03-03.jsonl:1 malformed (line too long)"),
              std::string::npos)
        << r.out;
  }
  // The log's damage went with the first append; both runs' lines are there.
  const auto lines = lines_of(read_file(log));
  ASSERT_EQ(lines.size(), 2u) << read_file(log).substr(0, 400);
  EXPECT_TRUE(lines[0].starts_with("- 2026-03-04 08:00 manual WARN today.md refreshed"))
      << lines[0];
  EXPECT_EQ(fs::file_size(day), std::uintmax_t{1} << 30);  // the journal is never rewritten
}

// What killed runs left (a batch's copies of notes, a day file and a log half replaced) goes with
// the next run; what a running process is writing stays; the run prints what it would without.
TEST(RankRun, LeftoversOfKilledRunsGoAndThoseOfRunningProcessesStay) {
  SKIP_ON_WINDOWS_ENGINE("the running process here is this Linux test, which Wine does not list");
  BasicVault v, clean;
  const std::string gone = "99999999";  // an id no process can have
  const std::string running = std::to_string(test_process_id());
  const std::vector<std::string> leftovers = {
      "tasks/.batch" + gone + "-0-0.tmp", "tasks/.batch" + gone + "-0-1.tmp",
      "state/.today.md.tmp" + gone, "state/runner-log.md.tmp" + gone};
  const std::vector<std::string> stays = {"tasks/.a.md.tmp" + running,
                                          "state/plan.json.tmp" + running};
  for (const auto& rel : leftovers) write_file(v.vault / rel, "---\nid: task_0000000001\n---\n");
  for (const auto& rel : stays) write_file(v.vault / rel, "being written");
  const auto r =
      run_engine({"rank", "--vault", v.vault.string(), "--today", "2026-03-04"}, kRankPinned);
  const auto c =
      run_engine({"rank", "--vault", clean.vault.string(), "--today", "2026-03-04"}, kRankPinned);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(r.out.find('\n')), c.out.substr(c.out.find('\n')));
  for (const auto& rel : leftovers) EXPECT_FALSE(fs::exists(v.vault / rel)) << rel;
  for (const auto& rel : stays) EXPECT_EQ(read_file(v.vault / rel), "being written") << rel;
}

TEST(RankRun, ExpiredInfoItemThatCannotBeClosedFailsTheRunBeforeTheDayFile) {
  BasicVault v;
  write_file(v.vault / "info/info_00000000aa.md",
             "---\ntype: info\nid: info_00000000aa\nstatus: open\nkind: notice\ntitle: Old "
             "notice\nexpires: 2026-03-03\n---\n");
  write_file(v.vault / "archive", "a file where the archive folder should be");
  write_file(v.vault / "state/today.md", "yesterday's plan\n");
  auto r = run_engine({"rank", "--vault", v.vault.string(), "--today", "2026-03-04"}, kRankPinned);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("brisol-engine: ")) << r.err;
  EXPECT_EQ(read_file(v.vault / "state/today.md"), "yesterday's plan\n");
  const auto records = run_records(v.vault);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].at("result"), "FAIL");
  EXPECT_TRUE(records[1].at("summary").get<std::string>().starts_with("engine crashed: Io: "));
  EXPECT_TRUE(read_file(v.vault / "state/runner-log.md")
                  .starts_with("- 2026-03-04 08:00 manual FAIL engine crashed: Io: "));
}

TEST(RankRun, ReadmeDemoRunsOnTheExampleVault) {
  // What scripts/demo does after building: rank a copy of examples/vault on a pinned date.
  const std::string demo = read_file(source_dir() / "scripts/demo");
  ASSERT_NE(demo.find("cp -r examples/vault \"$vault\""), std::string::npos);
  ASSERT_NE(demo.find("rank --vault \"$vault\" --today 2026-03-04"), std::string::npos);

  TempDir dir;
  const fs::path vault = dir / "vault";
  copy_tree(source_dir() / "examples/vault", vault);
  const std::string journal = read_file(vault / "state/journal/2026-03-01.jsonl");
  // The vault is consistent: every run ends ok and journals nothing (ids, migration records and
  // notes agree), so the demo shows a clean day.
  for (int run = 0; run < 2; ++run) {
    auto r = run_engine({"rank", "--vault", vault.string(), "--today", "2026-03-04"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(lines_of(r.out).at(1), "ok today.md refreshed (7 active)") << run;
  }
  EXPECT_EQ(read_file(vault / "state/journal/2026-03-01.jsonl"), journal);
  EXPECT_EQ(
      std::distance(fs::directory_iterator(vault / "state/journal"), fs::directory_iterator()), 1);
  const std::string today = read_file(vault / "state/today.md");
  EXPECT_TRUE(today.starts_with("# Today — Wednesday, March 4\r\n")) << today;
  EXPECT_NE(today.find("- [ ] **Spanish vocabulary review** — 0.5h · recurring"),
            std::string::npos);
}

TEST(RankRun, EmptyVaultEndsOkWithNothingActive) {
  TempDir vault;
  auto r =
      run_engine({"rank", "--vault", vault.path().string(), "--today", "2026-03-04"}, kRankPinned);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(lines_of(r.out).at(1), "ok today.md refreshed (0 active)");
  EXPECT_TRUE(read_file(vault / "state/today.md")
                  .starts_with("# Today — Wednesday, March 4\r\n\r\nNothing active.\r\n"));
  const auto records = run_records(vault.path());
  ASSERT_EQ(records.size(), 2u);
  const JsonValue& passes = records[1].at("steps").at(0);
  EXPECT_EQ(passes.at("result"), "ok");
  for (const auto& [name, count] : passes.at("counts").items()) EXPECT_EQ(count, 0) << name;
}

// A mistyped config file: the run names the mistake in one line of its summary and ends WARN,
// and the default takes the place of the bad value (the day file is the one the vault gives
// without the mistake).
// The basic vault's planning.yaml, with `budget` as its daily_effort_budget and `days` as the
// days of its one recurring block.
std::string planning(std::string_view budget, std::string_view days) {
  return fmt::format(
      "daily_effort_budget: {}\nslice_hours: 2\nrecurring:\n  - name: Morning review\n"
      "    days: {}\n    hours: 0.5\n",
      budget, days);
}

TEST(ConfigRank, EachMistakeIsNamedOnceAndTheRunWarns) {
  struct Case {
    std::string file;  // under config/
    std::string text;
    std::string warning;   // "" for none
    bool same_day = true;  // the day file is the basic vault's own
  } cases[] = {
      {"week_template.yaml", "day_start: 9am\n",
       "config/week_template.yaml: day_start: expected a time HH:MM, found 9am, so 08:00 applies"},
      {"planning.yaml", planning("4", "[tues, thurs]"),
       "config/planning.yaml: recurring, entry 1 (Morning review), days: expected weekdays mon, "
       "tue, wed, thu, fri, sat or sun, found tues, thurs, so the block skips them",
       false},
      {"planning.yaml", planning("six", "[wed]"),
       "config/planning.yaml: daily_effort_budget: expected a number of hours, found six, so 4 "
       "applies"},
      {"planning.yaml", "daily_effort_budget: 4\nrecurring:\n  - {name: A, days: [wed, hours: 1}\n",
       "config/planning.yaml does not read as YAML (while parsing a flow sequence (line 3, column "
       "21): did not find expected ',' or ']' (line 3, column 35)), so the defaults apply",
       false},
      {"week_template.yaml", "day_start: '08:00'\n\tday_end: '18:00'\n",
       "config/week_template.yaml does not read as YAML (while scanning for the next token (line "
       "2, column 1): found character that cannot start any token (line 2, column 1)), so the "
       "defaults apply"},
      {"week_template.yaml", "classes:\n  thurs: [['09:00', '12:00']]\n",
       "config/week_template.yaml: classes: expected weekdays mon, tue, wed, thu, fri, sat or "
       "sun, found thurs, so its blocks are not used"},
      {"ingest.yaml", "timezone: Mars/Base\n",
       "config/ingest.yaml: timezone: expected a zone name such as America/New_York, found "
       "Mars/Base, so this computer's zone applies"},
      {"runners.yaml", "runners:\n  - {name: local, times: ['7am'], tz: America/New_York}\n",
       "config/runners.yaml: runners, entry 1 (local), times: expected times HH:MM, found 7am, so "
       "runner health cannot be checked"},
      {"cloud.yaml",
       "api_base: https://api.example.com\nanon_key: k\nsession_credential_target: "
       "t\naccount_id: [1]\n",
       "config/cloud.yaml: account_id: expected a text, found a list, so the vault has no "
       "account"},
      // Keys left empty or out are the state of a vault without an account, not a mistake.
      {"cloud.yaml", "api_base: ''\nanon_key:\nsession_credential_target: '   '\n", ""},
      {"cloud.yaml", "", ""},
      // A file that does not read is named, with what takes its place.
      {"ingest.yaml", "timezone: America/New_York\ncalendars: [{url: x}\n",
       "calendar: config unreadable: config/ingest.yaml does not read as YAML (while parsing a "
       "flow sequence (line 2, column 12): did not find expected ',' or ']' (line 3, column 1)), "
       "so this computer's zone applies and nothing else in it is used"},
      {"actor.yaml", "human_actor: [student]\n",
       "config/actor.yaml: human_actor is a list; the file must be one line, human_actor: student "
       "or human_actor: orlet"},
      // Keys the engine does not know are the app's own business.
      {"planning.yaml", planning("4", "[wed]") + "theme: dark\n", ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path vault = dir / "vault";
    copy_tree(fixture("basic"), vault);
    write_file(vault / "config" / c.file, c.text);
    auto r = run_engine({"rank", "--vault", vault.string(), "--today", "2026-03-04"}, kRankPinned);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string summary = c.warning.empty()
                                    ? "ok today.md refreshed (4 active)"
                                    : "WARN today.md refreshed (4 active; " + c.warning + ")";
    EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{
                                   "wrote " + shown_path(vault / "state" / "today.md"), summary}))
        << c.file << ": " << c.text;
    EXPECT_EQ(read_file(vault / "state/today.md") == read_file(fixture("basic-today.md")),
              c.same_day)
        << c.file << ": " << c.text;
  }
}

}  // namespace
}  // namespace brisol::testing
