/*
 * Checks the closed-notes and runs panels against small vaults written to temporary folders. Two
 * helpers build JSON lines, the tests write them into day files named by date, and the panel
 * functions then run at the fixed time kNow with New York as the display zone. Stamps go in as UTC
 * and are expected back as local text five hours earlier, cut to the minute. The files must be
 * written before the panel call that is to see them, and a file's name decides whether its day
 * falls in the window.
 */
#include "console/history_panels.hpp"

#include <date/tz.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/support.hpp"
#include "support/test_dates.hpp"
#include "text/dates.hpp"

namespace brisol::console {
namespace {

using brisol::testing::TempDir;
using brisol::testing::write_file;
using std::chrono::sys_days;

// Wednesday 2026-03-04 13:00 UTC; shown in New York (UTC-5).
const auto kNow = sys_days{ymd(2026, 3, 4)} + std::chrono::hours{13};

const date::time_zone* new_york() { return find_time_zone("America/New_York"); }

// The value goes into the line as raw JSON, so a text must bring its own quotes, while 100 and
// 100.0 stay different numbers. An empty field or value becomes null. The id is made from the
// path's length, so paths of equal length share an id.
std::string journal_line(std::string_view ts, std::string_view actor, std::string_view op,
                         std::string_view path, std::string_view field, std::string_view value) {
  return fmt::format(
      "{{\"actor\": \"{}\", \"field\": {}, \"id\": \"id-{}\", \"new\": {}, \"op\": \"{}\", "
      "\"path\": \"{}\", \"ts\": \"{}\", \"via\": \"cli\"}}\n",
      actor, field.empty() ? "null" : fmt::format("\"{}\"", field), path.size(),
      value.empty() ? "null" : value, op, path, ts, actor);
}

TEST(ClosedThisWeek, OneRowPerPathAtItsFirstCloseWithItsLastValues) {
  TempDir dir;
  // The week read begins on 2026-02-25, seven days before kNow's date, so this delete lies outside
  // it although a delete closes a note.
  write_file(dir / "state/journal/2026-02-20.jsonl",
             journal_line("2026-02-20T10:00:00.000Z", "orlet", "delete", "tasks/old.md", "", ""));
  // Of these lines essay and lab close their notes; the float and the active status do not. The
  // broken last line must cost a warning but none of the rows before it.
  write_file(dir / "state/journal/2026-03-02.jsonl",
             journal_line("2026-03-02T15:00:00.000Z", "orlet", "set", "tasks/essay.md", "status",
                          "\"done\"") +
                 journal_line("2026-03-02T15:01:00.000Z", "orlet", "set", "tasks/float.md",
                              "progress", "100.0") +
                 journal_line("2026-03-02T15:02:00.000Z", "agent:brisol.x", "set", "tasks/lab.md",
                              "progress", "100") +
                 journal_line("2026-03-02T15:03:00.000Z", "orlet", "set", "tasks/open.md", "status",
                              "\"active\"") +
                 "{broken\n");
  // The delete of later.md is stamped one second past kNow. Its first 19 characters sort after the
  // cutoff 2026-03-04T13:00:00, so it must give no row.
  write_file(
      dir / "state/journal/2026-03-04.jsonl",
      journal_line("2026-03-04T12:00:00.000Z", "system:idfix", "delete", "tasks/essay.md", "", "") +
          journal_line("2026-03-04T12:30:00.000Z", "orlet", "set", "info/heads.md", "status",
                       "\"archived\"") +
          journal_line("2026-03-04T13:00:01.000Z", "orlet", "delete", "tasks/later.md", "", ""));
  journal::Journal journal = journal::journal_open(dir.path());
  const auto rows = closed_this_week(journal, kNow, new_york());
  ASSERT_EQ(rows.size(), 3u);
  // Done on Monday, deleted on Wednesday: one row, first in place, with Wednesday's values.
  EXPECT_EQ(rows[0].path, "tasks/essay.md");
  EXPECT_EQ(rows[0].title, "essay");
  // The actor system:idfix is neither a human actor nor prefixed with agent:, so the mark falls
  // through to system.
  EXPECT_EQ(rows[0].mark, "system");
  EXPECT_EQ(rows[0].when, "2026-03-04 07:00");
  // The path tasks/essay.md has 14 characters, which gives the helper's id.
  EXPECT_EQ(rows[0].id, "id-14");
  EXPECT_EQ(rows[1].title, "lab");
  EXPECT_EQ(rows[1].mark, "agent");
  EXPECT_EQ(rows[2].title, "heads");
  EXPECT_EQ(rows[2].mark, "me");
  // The broken line is reported through the journal that was passed in, not through the rows.
  EXPECT_EQ(journal.warnings.size(), 1u);
}

TEST(ClosedThisWeek, ClosingValuesAreJudgedAsParsedHoweverTheLineWritesThem) {
  struct Case {
    std::string_view field;
    std::string_view value;  // the `new` as the line writes it
    bool closes;
  };
  // The cases cover both stages of the decision, the cheap text search and the parse. 1000 and the
  // quoted 100 contain the digits 100, and the list contains "done" with its quotes, so they pass
  // the search and are turned down by type or value. A backslash skips the search, as the escaped
  // spellings would not be found by it.
  const Case cases[] = {
      {"status", "\"done\"", true},
      {"status", "\"d\\u006fne\"", true},  // escaped, still "done"
      {"status", "\"\\u0061rchived\"", true},
      {"status", "\"done \"", false},
      {"status", "[\"done\"]", false},
      {"progress", "100", true},
      {"progress", "1000", false},
      {"progress", "1e2", false},  // a float
      {"progress", "\"100\"", false},
      {"progress", "99", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.field, c.value));
    // A fresh vault for each case keeps one case's record out of the next one's week.
    TempDir dir;
    write_file(dir / "state/journal/2026-03-02.jsonl",
               journal_line("2026-03-02T15:00:00.000Z", "orlet", "set", "tasks/essay.md", c.field,
                            c.value));
    journal::Journal journal = journal::journal_open(dir.path());
    EXPECT_EQ(closed_this_week(journal, kNow, new_york()).size(), c.closes ? 1u : 0u);
    EXPECT_TRUE(journal.warnings.empty());
  }
}

// A week of thousands of records is judged on many threads: the rows still come in the order
// paths first close, each with its last closing record.
TEST(ClosedThisWeek, AWeekOfThousandsOfRecordsKeepsFirstCloseOrderAndLastValues) {
  TempDir dir;
  std::string lines;
  // One record per second from midnight UTC, far more than the 256 records below which a single
  // thread does the work. As 7 and 10 share no factor, the paths cycle through ten names in the
  // order t0, t7, t4, t1 and so on.
  for (int i = 0; i < 3000; ++i) {
    const std::string ts =
        fmt::format("2026-03-02T{:02}:{:02}:{:02}.000Z", i / 3600, i / 60 % 60, i % 60);
    const std::string path = fmt::format("tasks/t{}.md", (i * 7) % 10);
    const bool closing = i % 3 != 2;
    lines += journal_line(ts, i < 2990 ? "orlet" : "agent:brisol.x", "set", path, "status",
                          closing ? "\"done\"" : "\"active\"");
  }
  write_file(dir / "state/journal/2026-03-02.jsonl", lines);
  journal::Journal journal = journal::journal_open(dir.path());
  const auto rows = closed_this_week(journal, kNow, new_york());
  // Paths in the order they first close (records with i mod 3 == 2 set them active).
  std::vector<std::string> first_closed;
  // The expected order is worked out one record at a time. Record 2 sets t4 active, so t4 does not
  // come third: it first closes at record 12, after t3 at record 9.
  for (int i = 0; i < 3000; ++i) {
    const std::string path = fmt::format("tasks/t{}.md", (i * 7) % 10);
    if (i % 3 != 2 &&
        std::find(first_closed.begin(), first_closed.end(), path) == first_closed.end()) {
      first_closed.push_back(path);
    }
  }
  ASSERT_EQ(rows.size(), first_closed.size());
  for (std::size_t k = 0; k < rows.size(); ++k) EXPECT_EQ(rows[k].path, first_closed[k]);
  // Records 2990..2999 are the agent's; of those, the ones with i mod 3 != 2 close.
  for (const ClosedRow& row : rows) {
    // Six paths last close among the agent's records. t0 to t3 do not: for t0, record 2990 sets it
    // active, so its last close is record 2980, and the mark is me.
    int last = -1;
    for (int i = 0; i < 3000; ++i) {
      if (i % 3 != 2 && fmt::format("tasks/t{}.md", (i * 7) % 10) == row.path) last = i;
    }
    EXPECT_EQ(row.mark, last >= 2990 ? "agent" : "me") << row.path;
    // Midnight UTC is 19:00 of the day before in New York. Record 2980 is stamped 00:49:40 and
    // shows as 2026-03-01 19:49.
    EXPECT_EQ(row.when, fmt::format("2026-03-01 {:02}:{:02}", 19 + last / 3600, last / 60 % 60))
        << row.path;
  }
}

TEST(ClosedThisWeek, WarningsSeenTwiceAreKeptOnce) {
  std::vector<std::string> all = {"a", "b"};
  // Texts already held, b and a, are dropped, and the new ones are appended in their own order.
  add_new_warnings(all, {"b", "c", "a", "d"});
  EXPECT_EQ(all, (std::vector<std::string>{"a", "b", "c", "d"}));
}

std::string run_line(std::string_view ts, std::string_view run_id, std::string_view phase,
                     std::string_view extra = "") {
  // The extra text lands just before the closing brace, so it must begin with a comma to keep the
  // line valid JSON.
  return fmt::format(
      "{{\"phase\": \"{}\", \"run_id\": \"{}\", \"runner\": \"local\", \"ts\": \"{}\"{}}}\n", phase,
      run_id, ts, extra);
}

TEST(RunsPanel, KeepsTheTenNewestRunsOfTheLastTwoDays) {
  TempDir dir;
  // Before the 48-hour window's first day: never read.
  write_file(dir / "state/runs/2026-03-01.jsonl",
             run_line("2026-03-01T23:00:00Z", "ancient", "start"));
  std::string day3;
  // Nine runs here and two on the next day make eleven, one more than kRecentRunLimit.
  for (int hour = 1; hour <= 9; ++hour) {
    const std::string id = fmt::format("r{:02}", hour);
    day3 += run_line(fmt::format("2026-03-03T{:02}:00:00Z", hour), id, "start");
    day3 += run_line(fmt::format("2026-03-03T{:02}:10:00Z", hour), id, "end",
                     ", \"result\": \"ok\", \"summary\": \"fine\"");
  }
  write_file(dir / "state/runs/2026-03-03.jsonl", day3);
  // Two runs started in the same minute: by run id.
  write_file(dir / "state/runs/2026-03-04.jsonl",
             run_line("2026-03-04T10:00:30Z", "tie-b", "start") +
                 run_line("2026-03-04T10:00:00Z", "tie-a", "start") +
                 run_line("2026-03-04T10:05:00Z", "tie-a", "end", ", \"result\": \"WARN\"") +
                 "{\"phase\": \"start\", \"ts\": \"2026-03-04T10:06:00Z\"}\n" +
                 "{\"phase\": \"start\", \"run_id\": \"\", \"ts\": \"2026-03-04T10:06:00Z\"}\n");

  const RunsPanel panel = runs_panel(dir.path(), kNow, new_york());
  // The two lines with a missing or empty run_id make no row.
  ASSERT_EQ(panel.recent.size(), 10u);
  EXPECT_EQ(panel.recent[0].run_id, "tie-a");
  EXPECT_EQ(panel.recent[0].started, "2026-03-04 05:00");
  EXPECT_EQ(panel.recent[0].ended, "2026-03-04 05:05");
  EXPECT_EQ(panel.recent[0].result, "WARN");
  // tie-b started 30 seconds later, but the order compares the shown stamps, both 05:00, so the
  // run id decides.
  EXPECT_EQ(panel.recent[1].run_id, "tie-b");
  EXPECT_EQ(panel.recent[1].result, "running");
  EXPECT_FALSE(panel.recent[1].ended);
  EXPECT_EQ(panel.recent[2].run_id, "r09");
  EXPECT_EQ(panel.recent[2].summary, "fine");
  EXPECT_EQ(panel.recent[9].run_id, "r02");  // r01, the oldest started, is dropped
  // Only the WARN result counts; a run still marked running does not.
  EXPECT_EQ(panel.warn_count, 1);
  EXPECT_FALSE(panel.empty_text);
  EXPECT_TRUE(panel.expected.empty());
  EXPECT_TRUE(panel.warnings.empty());
}

// A day file of the ledger that cannot be read: the runs read are shown, and the file is named
// once (runner health, which cannot tell its slots then, names the same file).
TEST(RunsPanel, ADayFileOfTheLedgerThatCannotBeReadIsNamedOnce) {
  TempDir dir;
  write_file(dir / "state/runs/2026-03-03.jsonl",
             run_line("2026-03-03T08:00:00Z", "read", "start"));
  // A directory under the day file's name makes the read fail.
  std::filesystem::create_directories(dir / "state/runs/2026-03-04.jsonl");
  // This runner has a daily slot, so the empty expected list below comes from the failed health
  // read, not from a lack of slots.
  write_file(dir / "config/runners.yaml",
             "runners:\n  - name: local\n    times: ['06:00']\n    tz: UTC\n");
  const RunsPanel panel = runs_panel(dir.path(), kNow, new_york());
  ASSERT_EQ(panel.recent.size(), 1u);
  EXPECT_EQ(panel.recent[0].run_id, "read");
  EXPECT_TRUE(panel.expected.empty());
  ASSERT_EQ(panel.warnings.size(), 1u);
  EXPECT_TRUE(panel.warnings[0].starts_with("state/runs/2026-03-04.jsonl unreadable ("))
      << panel.warnings[0];
}

TEST(RunsPanel, UnstartedRunsSortLastAndMissingResultsNeedALook) {
  TempDir dir;
  // A step is neither start nor end: it creates the row, which keeps the result running and has no
  // times.
  write_file(dir / "state/runs/2026-03-04.jsonl",
             run_line("2026-03-04T09:00:00Z", "steps", "step") +
                 run_line("2026-03-04T08:00:00Z", "started", "start") +
                 run_line("2026-03-04T09:30:00Z", "ended", "end"));
  write_file(dir / "config/runners.yaml", "runners:\n  - local\n");
  RunsPanel panel = runs_panel(dir.path(), kNow, new_york());
  ASSERT_EQ(panel.recent.size(), 3u);
  EXPECT_EQ(panel.recent[0].run_id, "started");
  // Neither of the last two runs has a start, so their run ids order them, although the step line
  // comes first in the file.
  EXPECT_EQ(panel.recent[1].run_id, "ended");
  EXPECT_EQ(panel.recent[1].result, "");
  EXPECT_FALSE(panel.recent[1].started);
  EXPECT_EQ(panel.recent[2].run_id, "steps");
  EXPECT_EQ(panel.recent[2].result, "running");
  EXPECT_EQ(panel.warn_count, 1);  // the end without a result
  EXPECT_FALSE(panel.empty_text);
  EXPECT_TRUE(panel.expected.empty());
  EXPECT_EQ(panel.warnings, (std::vector<std::string>{"a runners.yaml entry is not a mapping"}));

  // Nothing ended in the window: the panel's text (which speaks of 24 hours for a 48-hour read).
  TempDir empty;
  write_file(empty / "config/runners.yaml",
             "runners:\n  - name: local\n    times: ['06:00']\n    tz: UTC\n");
  panel = runs_panel(empty.path(), kNow, new_york());
  EXPECT_TRUE(panel.recent.empty());
  EXPECT_EQ(panel.empty_text, "No run recorded in the last 24 hours.");
  // Today's 06:00 UTC slot, shown in the vault's zone, never started.
  ASSERT_EQ(panel.expected.size(), 1u);
  EXPECT_EQ(panel.expected[0].runner, "local");
  EXPECT_EQ(panel.expected[0].due, "2026-03-04 01:00");
  EXPECT_EQ(panel.expected[0].status, "missing");
  // With no recent runs, the count comes from the missing slot alone.
  EXPECT_EQ(panel.warn_count, 1);
}

}  // namespace
}  // namespace brisol::console
