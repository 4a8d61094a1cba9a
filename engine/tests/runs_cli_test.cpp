// Whole-process tests of `runs step` and `runs status` under a pinned clock and zone.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/support.hpp"

namespace brisol::testing {
namespace {

// Each test starts the engine as its own process on a temporary vault, then checks the exit code,
// both output streams and the files left behind. The `step` tests read back the day file under
// state/runs, while the `status` tests seed that file by hand and move the pinned clock around one
// 08:00 slot. The last test blocks the day file and checks how `step` and `rank` report it. Output
// is mostly compared as exact text, so a change of wording or spacing in the engine breaks these
// tests.
const std::string kRunId = "manual-2026-09-01T07:00:00Z";

TEST(RunsStepCli, RecordsOneCanonicalCrlfLine) {
  TempDir vault;
  auto r = run_engine(
      {"runs", "--vault", vault.path().string(), "step", kRunId, "--name", "fetch", "--result",
       "ok", "--counts", "a=1", "--counts", "b=-2", "--message", "hi"},
      {.env = {{"BRISOL_DEVICE", "DESK-7"}}, .faketime = "2026-09-01 07:00:30", .tz = "UTC"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "recorded step fetch on " + kRunId + "\n");
  EXPECT_EQ(r.err, "");
  auto text = read_file(vault / "state/runs/2026-09-01.jsonl");
  auto lines = lines_of(text);
  // Fatal, because the checks below index lines[0] and take the last two characters of the text.
  ASSERT_EQ(lines.size(), 1u) << text;
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  // Canonical form: sorted keys, ", " and ": " separators.
  EXPECT_EQ(lines[0].substr(0, lines[0].find(", \"ts\": ")),
            "{\"counts\": {\"a\": 1, \"b\": -2}, \"device\": \"DESK-7\", \"message\": \"hi\", "
            "\"name\": \"fetch\", \"phase\": \"step\", \"result\": \"ok\", \"run_id\": \"" +
                kRunId + "\", \"seq\": 1");
  // Only the first 16 characters, down to the minute, are compared, so the seconds that pass while
  // the process starts do not matter.
  EXPECT_EQ(nlohmann::json::parse(lines[0])["ts"].get<std::string>().substr(0, 16),
            "2026-09-01T07:00");
}

// The first count is valid and the second is not, so a good value ahead of a bad one must not be
// recorded either.
TEST(RunsStepCli, ABadCountExitsTwoAndWritesNothing) {
  TempDir vault;
  auto r = run_engine({"runs", "--vault", vault.path().string(), "step", kRunId, "--name", "fetch",
                       "--result", "ok", "--counts", "a=1", "--counts", "a=1.5"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "brisol-engine: --counts expects name=int, got 'a=1.5'\n");
  // Not even the folder may exist: the arguments have to be refused before the ledger is touched.
  EXPECT_FALSE(fs::exists(vault / "state/runs"));
}

class RunsStatusCli : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(vault / "config/runners.yaml",
               "runners:\n  - name: local\n    times: ['08:00']\n    tz: America/Chicago\n");
  }
  // The date is fixed to the day of the seeded records; local_time is Chicago wall time as
  // HH:MM:SS.
  ProcessResult status_at(const std::string& local_time) {
    return run_engine({"runs", "--vault", vault.path().string(), "status"},
                      {.faketime = "2026-08-26 " + local_time, .tz = "America/Chicago"});
  }
  // Appends by rewriting the whole day file. The first call in a test finds no file yet, so it
  // relies on read_file giving empty text for a missing path.
  void add_record(const std::string& json) {
    auto path = vault / "state/runs/2026-08-26.jsonl";
    write_file(path, read_file(path) + json + "\r\n");
  }
  TempDir vault;
};

// 08:00 in Chicago on 2026-08-26 is 13:00 UTC.
const std::string kRow = "local  due 2026-08-26T13:00:00Z  ";

TEST_F(RunsStatusCli, LateThenMissingWithoutRecords) {
  auto late = status_at("08:10:00");
  EXPECT_EQ(late.exit_code, 0) << late.err;
  EXPECT_EQ(late.out, kRow + "late\n");
  EXPECT_EQ(status_at("08:31:00").out, kRow + "missing\n");
}

// The start at 13:00:05Z is 08:00:05 in Chicago, five seconds after the slot. Without an end the
// row is still late at 08:20 and becomes crashed by 08:40; an end with the same run_id turns that
// same 08:40 reading into seen.
TEST_F(RunsStatusCli, SeenWithMatchingStartAndEndCrashedWithoutEnd) {
  add_record(
      R"({"device": "d", "git_before": null, "phase": "start", "run_id": "local-2026-08-26T13:00:05Z", "runner": "local", "seq": 1, "ts": "2026-08-26T13:00:05.000Z"})");
  EXPECT_EQ(status_at("08:20:00").out, kRow + "late\n");
  EXPECT_EQ(status_at("08:40:00").out, kRow + "crashed\n");
  add_record(
      R"({"phase": "end", "run_id": "local-2026-08-26T13:00:05Z", "runner": "local", "seq": 2, "ts": "2026-08-26T13:09:00.000Z"})");
  EXPECT_EQ(status_at("08:40:00").out, kRow + "seen\n");
}

TEST_F(RunsStatusCli, ABadTimeIsARuntimeError) {
  // Replaces the valid file that SetUp wrote.
  write_file(vault / "config/runners.yaml", "runners:\n  - name: local\n    times: ['24:00']\n");
  auto r = status_at("08:10:00");
  // A bad config value exits 1, whereas a bad command-line argument exits 2.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "brisol-engine: bad runner time 24:00\n");
}

}  // namespace
}  // namespace brisol::testing

namespace brisol::testing {
namespace {

// A runs ledger whose day file cannot be written (a folder stands in its place): neither a step
// nor a run is called recorded, and both exit 1 naming the ledger.
TEST(RunsLedgerUnwritable, StepAndRankSayTheLedgerCouldNotBeWritten) {
  TempDir vault;
  write_file(vault / "config/actor.yaml", "human_actor: student\n");
  write_file(vault / "tasks/a.md", "---\nid: task_000000000a\ntitle: A\nstatus: active\n---\n");
  fs::create_directories(vault / "state/runs/2026-03-04.jsonl");
  // Shared by both commands so that they aim at the same blocked day file; 08:00 in New York is
  // 13:00 UTC, still 2026-03-04 in either zone.
  const RunOptions at{.env = {{"BRISOL_DEVICE", "desk"}},
                      .faketime = "2026-03-04 08:00:00",
                      .tz = "America/New_York"};

  auto step = run_engine({"runs", "--vault", vault.path().string(), "step",
                          "local-2026-03-04T13:00:00Z", "--name", "fetch", "--result", "ok"},
                         at);
  EXPECT_EQ(step.exit_code, 1) << step.out;
  EXPECT_EQ(step.out, "");
  EXPECT_TRUE(step.err.starts_with("brisol-engine: the runs ledger could not be written ("))
      << step.err;

  auto rank = run_engine(
      {"rank", "--vault", vault.path().string(), "--today", "2026-03-04", "--runner", "local"}, at);
  EXPECT_EQ(rank.exit_code, 1) << rank.out;
  EXPECT_EQ(rank.out.find("ok "), std::string::npos) << rank.out;
  EXPECT_TRUE(rank.err.starts_with("brisol-engine: the runs ledger could not be written ("))
      << rank.err;
  // The runner log does not call the run ok: its line says the ledger could not be written.
  const std::string log = read_file(vault / "state/runner-log.md");
  EXPECT_EQ(log.find(" local ok "), std::string::npos) << log;
  EXPECT_NE(log.find(" local FAIL "), std::string::npos) << log;
  EXPECT_NE(log.find("the runs ledger could not be written"), std::string::npos) << log;
  // The folder must still be there: the engine may not clear the obstacle to get its record
  // written.
  EXPECT_TRUE(fs::is_directory(vault / "state/runs/2026-03-04.jsonl"));
}

}  // namespace
}  // namespace brisol::testing
