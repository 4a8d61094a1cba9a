#include "journal/journal_days.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "text/canonical_json.hpp"

namespace brisol::journal {
namespace {

constexpr std::int64_t kDaysSecond = 1'000'000'000;

platform::FileStamps stamps_at(std::uint64_t inode, std::int64_t at_ns) {
  return platform::FileStamps{platform::FileIdentity{2049, inode}, 512, at_ns, at_ns};
}

// Rows whose texts hold every byte the cells must carry: tabs, CR, LF, backslashes, NUL and
// bytes that are not UTF-8.
std::vector<JournalDaySummary> awkward_rows() {
  JournalDaySummary a;
  a.name = "2026-01-01\t\\n.jsonl";
  a.stamps = stamps_at(7, 100 * kDaysSecond);
  a.warnings = {"2026-01-01.jsonl:3 malformed (bad\tthing\r\n\\)", std::string("nul\0\xff", 5), ""};
  a.has_migration = true;
  a.greatest_ts = "2026-01-01T10:00:00.000Z";
  a.greatest_set = JournalSetKey{"2026-01-01T09:00:00.000Z", "desk\t\\r\n", -3};
  a.undated = {"{\"seq\": 1,\t\"ts\": \"1999\\\\t1\\u00e9\"}", R"({"ts": ""})"};
  a.run_records = {{"run\tone\n", 2}, {"", 1}, {std::string("\0\\", 2), 5}};
  JournalDaySummary empty;  // a file without records: its warnings only
  empty.name = "2026-01-02.jsonl";
  empty.stamps = stamps_at(8, 90 * kDaysSecond);
  empty.warnings = {"2026-01-02.jsonl:1 not a record"};
  JournalDaySummary plain;
  plain.name = "2026-01-03.jsonl";
  plain.stamps = stamps_at(9, 95 * kDaysSecond);
  plain.greatest_ts = "";
  return {a, empty, plain};
}

TEST(JournalDays, RowsRoundTripWhateverBytesTheyHold) {
  const auto rows = awkward_rows();
  const std::string text = journal_day_table_text(rows);
  const JournalDayTable table = JournalDayTable::parse(text, 200 * kDaysSecond);
  ASSERT_FALSE(table.empty());
  for (const JournalDaySummary& row : rows) {
    const JournalDaySummary* kept = table.trusted(row.name, row.stamps);
    ASSERT_NE(kept, nullptr) << row.name;
    EXPECT_EQ(*kept, row);
  }
  // The table of no rows is a table too, and says nothing of any file.
  const JournalDayTable none = JournalDayTable::parse(journal_day_table_text({}), 0);
  EXPECT_EQ(none.trusted(rows[0].name, rows[0].stamps), nullptr);
}

// A row is trusted only for the same stamps, and only when they are older than the table's
// write by more than the file system's time granularity.
TEST(JournalDays, TrustNeedsTheSameStampsSettledBeforeTheWrite) {
  const auto rows = awkward_rows();
  const std::string text = journal_day_table_text(rows);
  const JournalDaySummary& row = rows[0];  // changed at 100 s
  struct Case {
    std::int64_t written_ns;
    std::function<void(platform::FileStamps&)> change;
    bool trusted, racy;
  };
  const auto same = [](platform::FileStamps&) {};
  for (const Case& c : std::vector<Case>{
           {200 * kDaysSecond, same, true, false},
           {101 * kDaysSecond + 1, same, true, false},
           {101 * kDaysSecond, same, false, true},  // within the granularity of the write
           {100 * kDaysSecond, same, false, true},
           {200 * kDaysSecond, [](auto& s) { s.identity.inode += 1; }, false, false},
           {200 * kDaysSecond, [](auto& s) { s.identity.device += 1; }, false, false},
           {200 * kDaysSecond, [](auto& s) { s.size += 1; }, false, false},
           {200 * kDaysSecond, [](auto& s) { s.modified_ns += 1; }, false, false},
           {200 * kDaysSecond, [](auto& s) { s.changed_ns += 1; }, false, false},
       }) {
    const JournalDayTable table = JournalDayTable::parse(text, c.written_ns);
    platform::FileStamps now = row.stamps;
    c.change(now);
    vault::RowTrust trust;
    EXPECT_EQ(table.trusted(row.name, now, &trust) != nullptr, c.trusted) << c.written_ns;
    EXPECT_EQ(trust.any_too_close(), c.racy) << c.written_ns;
  }
  EXPECT_EQ(JournalDayTable::parse(text, 200 * kDaysSecond).trusted("2026-01-09.jsonl", row.stamps),
            nullptr);
}

// Any damage leaves an empty table, never one that says something else.
TEST(JournalDays, DamagedTablesAreNotTrusted) {
  const std::string text = journal_day_table_text(awkward_rows());
  std::vector<std::string> damaged = {
      "", "brisol note table 3\nend\t0\n",
      "brisol journal days 0" + text.substr(text.find('\n')),  // another format's header
      text + text.substr(text.find('\n') + 1),                 // rows after the closing line
  };
  // Cut at every length short of the whole.
  for (std::size_t n = 0; n < text.size(); ++n) damaged.push_back(text.substr(0, n));
  // One byte changed anywhere.
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string changed = text;
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    damaged.push_back(changed);
  }
  for (const std::string& bytes : damaged) {
    EXPECT_TRUE(JournalDayTable::parse(bytes, 200 * kDaysSecond).empty()) << bytes;
  }
}

// A row made by hand with a good digest but cells the table never writes is refused too.
TEST(JournalDays, RowsThatBreakTheFormatAreRefused) {
  const std::string header = "brisol journal days 2\n";
  const auto with_row = [&](const std::string& row) {
    std::string body = header + row + "\n";
    return body + "end\t1\t" + sha256_hex(body) + "\n";
  };
  // name, device, inode, size, modified, changed, content digest, migration, greatest ts, set ts
  // [, set device, seq], warning count, warnings, undated count, lines, run count, (run, count)
  // pairs
  const std::string good = "a.jsonl\t1\t2\t3\t4\t5\t\t0\t=2026\t-\t0\t0\t0";
  ASSERT_FALSE(JournalDayTable::parse(with_row(good), 200 * kDaysSecond).empty());
  for (const std::string& row : {
           std::string("\t1\t2\t3\t4\t5\t\t0\t=2026\t-\t0\t0\t0"),            // no name
           std::string("a.jsonl\t-1\t2\t3\t4\t5\t\t0\t=2026\t-\t0\t0\t0"),    // negative device
           std::string("a.jsonl\t1\t2\t3\t4\t5\t\t2\t=2026\t-\t0\t0\t0"),     // migration flag
           std::string("a.jsonl\t1\t2\t3\t4\t5\t\t0\t2026\t-\t0\t0\t0"),      // bare optional
           std::string("a.jsonl\t1\t2\t3\t4\t5\t\t0\t=2026\t-\t1\t0\t0"),     // missing warning
           std::string("a.jsonl\t1\t2\t3\t4\t5\t\t0\t=2026\t-\t0\t0\t0\tx"),  // extra cell
           std::string("a.jsonl\t1\t2\t3\t4\t5\t\t0\t=2\\q\t-\t0\t0\t0"),     // unknown escape
           std::string("a.jsonl\t1\t2\t3\t4\t5\t\t1\t-\t-\t0\t0\t0"),  // migration without records
           std::string("a.jsonl\t1\t2\t3\t4\t5\t\t0\t=2026\t-\t0\t1\tnot json\t0"),
           std::string("a.jsonl\t1\t2\t3\t4\t5\t\t0\t=2026\t-\t0\t1\t{\"ts\": \"2026-01-01\"}\t0"),
           std::string("a.jsonl\t1\t2\t3\t4\t5\t\t0\t=2026\t-\t0\t0\t1\tr\t0"),        // zero count
           std::string("a.jsonl\t1\t2\t3\t4\t5\t\t0\t=2026\t-\t0\t0\t2\tr\t1\tr\t1"),  // same run
           std::string("a.jsonl\t1\t2\t3\t4\t5\tabc\t0\t=2026\t-\t0\t0\t0"),  // digest cut short
           "a.jsonl\t1\t2\t3\t4\t5\t" + std::string(64, 'G') + "\t0\t=2026\t-\t0\t0\t0",  // not hex
       }) {
    EXPECT_TRUE(JournalDayTable::parse(with_row(row), 200 * kDaysSecond).empty()) << row;
  }
  // The same file twice.
  std::string body = header + good + "\n" + good + "\n";
  EXPECT_TRUE(JournalDayTable::parse(body + "end\t2\t" + sha256_hex(body) + "\n", 200 * kDaysSecond)
                  .empty());
}

}  // namespace
}  // namespace brisol::journal
