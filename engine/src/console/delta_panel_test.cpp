/*
 * Checks the panel's sentences, its choice of stamp, its row limit, the search for the newest run
 * end and the local display of stamps. The sentence cases parse single JSON lines in memory, while
 * the panel and run tests write day files into a temporary vault and read them back through the
 * real loaders. The helper `record` builds the journal lines for both kinds.
 */
#include "console/delta_panel.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/support.hpp"
#include "text/dates.hpp"

namespace brisol::console {
namespace {

using testing::TempDir;
using testing::write_file;

// `rest` is spliced in just before the closing brace, so it must be empty or start with a comma.
// The doubled braces are fmt's escape for literal ones.
std::string record(std::string_view ts, std::string_view op, std::string_view rest) {
  return fmt::format(R"({{"ts": "{}", "op": "{}", "path": "tasks/a.md", "id": "task_a"{}}})", ts,
                     op, rest);
}

// value() takes for granted that the line parses, so cases must pass well-formed records.
journal::JournalRecord parsed(const std::string& line) {
  return journal::JournalRecord::from_line(line).value();
}

// Covers each branch of delta_sentence, including a set without a field, which gets the plain
// form. The third case has no "old" and prints null for it; the last has neither actor nor via,
// which leaves "( via )".
TEST(DeltaPanel, SentencesByOp) {
  struct Case {
    std::string line;
    std::string_view text;
  } cases[] = {
      {record(
           "t", "set",
           R"(, "field": "status", "old": "active", "new": "done", "actor": "student", "via": "cli")"),
       R"(tasks/a.md: status "active" → "done" (student via cli))"},
      {record(
           "t", "supersede",
           R"(, "field": "due", "old": 1, "new": "2026-03-09", "actor": "agent:x", "via": "sync")"),
       R"(tasks/a.md: due — "2026-03-09" won over 1 (agent:x via sync))"},
      {record("t", "set",
              R"(, "field": "title", "new": "x", "actor": "anyone", "via": "external")"),
       R"(tasks/a.md: title null → "x" (an Obsidian edit))"},
      {record("t", "set_body", R"(, "actor": "student", "via": "cli")"),
       "tasks/a.md: body edited (student via cli)"},
      {record("t", "set", R"(, "actor": "student", "via": "cli")"),
       "tasks/a.md: set (student via cli)"},
      {record("t", "create", ""), "tasks/a.md: create ( via )"},
  };
  for (const auto& c : cases) EXPECT_EQ(delta_sentence(parsed(c.line)), c.text) << c.line;
}

// One journal object serves three builds with different stamps, so the results differ by the stamp
// alone.
TEST(DeltaPanel, TheStampComesFromSeenAtElseTheLastRunElseNothing) {
  TempDir vault;
  write_file(
      vault / "state/journal/2026-03-04.jsonl",
      record("2026-03-04T08:00:00.000Z", "create", R"(, "actor": "system:x", "via": "cli")") +
          "\n" +
          record("2026-03-04T09:00:00.000Z", "set",
                 R"(, "field": "due", "actor": "agent:a", "via": "cli")") +
          "\n");
  journal::Journal journal = journal::journal_open(vault.path());
  const Delta none = build_delta(journal, std::nullopt, std::nullopt);
  EXPECT_EQ(none.since_kind, "none");
  EXPECT_FALSE(none.since);
  EXPECT_TRUE(none.records.empty());
  EXPECT_EQ(none.summary, "");

  // A record whose ts equals the stamp is not after it.
  const Delta run = build_delta(journal, std::nullopt, RunEnd{"2026-03-04T08:00:00.000Z", "local"});
  EXPECT_EQ(run.since_kind, "run");
  // The 08:00 create equals the stamp and drops out, leaving the 09:00 set.
  ASSERT_EQ(run.records.size(), 1u);
  EXPECT_EQ(run.records[0].field, "due");
  // The record has no "old" key, so the row keeps its null default.
  EXPECT_TRUE(run.records[0].old_value.is_null());
  EXPECT_EQ(run.records[0].run_id, std::nullopt);

  // A canonical seen-at stamp wins over the run, and compares as bytes.
  const Delta seen = build_delta(journal, std::string("2026-03-04T07:59:59.999Z"),
                                 RunEnd{"2026-03-04T08:00:00.000Z", "local"});
  EXPECT_EQ(seen.since_kind, "seen");
  EXPECT_EQ(seen.since, "2026-03-04T07:59:59.999Z");
  // The seen stamp lies one millisecond before the first record, so both count, where the run's
  // stamp would have left one.
  EXPECT_EQ(seen.records.size(), 2u);
  EXPECT_EQ(seen.summary, "1 create by system · 1 due set by agent");
}

// Since 7 and 250 share no factor, (i * 7) % 250 yields each number from 0 to 249 once, in
// shuffled order. Numbers below 100 go to the earlier day, so 100 records fall there and 150 on
// the next, and ts order equals the order of n.
TEST(DeltaPanel, TheNewest200RowsAreKeptAndTheSummaryCountsThemAll) {
  TempDir vault;
  std::string day3, day4;
  for (int i = 0; i < 250; ++i) {
    // Written out of order inside the day; the panel lists by ts.
    const int n = (i * 7) % 250;
    std::string& day = n < 100 ? day3 : day4;
    // n becomes minutes and seconds: 249 gives 10:04:09. Lines end in "\r\n", so the reader has to
    // cope with a carriage return too.
    day += record(fmt::format("2026-03-0{}T10:{:02}:{:02}.000Z", n < 100 ? 3 : 4, n / 60, n % 60),
                  "set", R"(, "field": "progress", "actor": "student", "via": "cli")") +
           "\r\n";
  }
  write_file(vault / "state/journal/2026-03-03.jsonl", day3);
  write_file(vault / "state/journal/2026-03-04.jsonl", day4);
  journal::Journal journal = journal::journal_open(vault.path());
  const Delta d = build_delta(journal, std::string("2026-03-01T00:00:00.000Z"), std::nullopt);
  EXPECT_TRUE(d.truncated);
  ASSERT_EQ(d.records.size(), 200u);
  EXPECT_EQ(d.records.front().ts, "2026-03-03T10:00:50.000Z");  // rows 50..249 remain
  EXPECT_EQ(d.records.back().ts, "2026-03-04T10:04:09.000Z");
  // The count stays at 250 although 50 rows were cut, and the actor "student" is classed as "you".
  EXPECT_EQ(d.summary, "250 progress set by you");
  // Strictly rising stamps show that the shuffled input was sorted and that no record appears
  // twice.
  for (std::size_t i = 1; i < d.records.size(); ++i) {
    EXPECT_LT(d.records[i - 1].ts, d.records[i].ts);
  }
}

// The walk passes 03-04, which holds just a start, and stops at 03-03. There "local" and "cloud"
// tie at 09:00 and the first read wins, while the later line stamped 08:00 loses. The end on 03-02
// is never considered.
TEST(DeltaPanel, NewestRunEndTakesTheGreatestStampAndTheFirstOfATie) {
  TempDir vault;
  // A vault without a runs ledger gives no result.
  EXPECT_FALSE(newest_run_end(vault.path()));
  auto end = [](std::string_view ts, std::string_view runner, std::string_view device) {
    return fmt::format(
        R"({{"ts": "{}", "phase": "end", "runner": "{}", "device": "{}", "run_id": "r"}})", ts,
        runner, device);
  };
  write_file(vault / "state/runs/2026-03-02.jsonl",
             end("2026-03-02T09:00:00.000Z", "cloud", "a") + "\n");
  write_file(vault / "state/runs/2026-03-03.jsonl",
             end("2026-03-03T09:00:00.000Z", "local", "b") + "\n" +
                 end("2026-03-03T09:00:00.000Z", "cloud", "c") + "\n" +
                 end("2026-03-03T08:00:00.000Z", "manual", "a") + "\n");
  // A newer day without an end record.
  write_file(vault / "state/runs/2026-03-04.jsonl",
             R"({"ts": "2026-03-04T07:00:00.000Z", "phase": "start", "runner": "x"})"
             "\n");
  const auto last = newest_run_end(vault.path());
  ASSERT_TRUE(last);
  EXPECT_EQ(last->ts, "2026-03-03T09:00:00.000Z");
  EXPECT_EQ(last->runner, "local");
}

TEST(DeltaPanel, LocalStampTextShowsStoredStampsInTheVaultZone) {
  const auto* ny = find_time_zone("America/New_York");
  // Etc zone names carry an inverted sign: GMT+5 is five hours behind UTC, so 03:30 becomes 22:30
  // on the day before.
  EXPECT_EQ(local_stamp_text(find_time_zone("Etc/GMT+5"), "2026-03-04T03:30:00.000Z"),
            "2026-03-03 22:30");
  // New York is four hours behind UTC in July, giving 23:30. This stamp also has no milliseconds
  // and must still parse.
  EXPECT_EQ(local_stamp_text(ny, "2026-07-04T03:30:00Z"), "2026-07-03 23:30");
  EXPECT_EQ(local_stamp_text(ny, "not a stamp"), "not a stamp");
}

}  // namespace
}  // namespace brisol::console
