#include "journal/record_clock.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "journal/journal.hpp"
#include "journal/journal_batch.hpp"
#include "journal/journal_entry.hpp"
#include "journal/journal_reader.hpp"
#include "platform/platform.hpp"
#include "support/fake_platform.hpp"
#include "support/support.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"

namespace brisol::journal {
namespace {

const std::int64_t kNow = *canonical_ts_ms("2026-03-04T08:00:00.000Z");

std::string at(const char* ts) { return ts; }

TEST(RecordClock, CanonicalTimesReadAndWriteBack) {
  for (const char* ts :
       {"2026-03-04T08:00:00.000Z", "1999-12-31T23:59:59.999Z", "2024-02-29T12:34:56.789Z"}) {
    const auto ms = canonical_ts_ms(ts);
    ASSERT_TRUE(ms) << ts;
    EXPECT_EQ(canonical_ts_text(*ms), ts);
  }
  for (const char* ts : {"2026-03-04T08:00:00Z", "2026-02-30T08:00:00.000Z",
                         "2026-03-04T24:00:00.000Z", "2026-03-04 08:00:00.000Z", "", "x"}) {
    EXPECT_FALSE(canonical_ts_ms(ts)) << ts;
  }
}

// The order rule: a record made after seeing another desktop's lies after it, whatever the wall
// clock says; this desktop's own earlier records lift it only when they run ahead of the wall
// clock; and times that cannot be trusted change nothing.
TEST(RecordClock, ARecordMadeAfterSeeingAnotherOrdersAfterIt) {
  struct Seen {
    const char* ts;
    bool own;
  };
  struct Case {
    const char* what;
    std::vector<Seen> seen;
    std::vector<const char*> built;
    std::vector<const char*> want;
  };
  const std::vector<Case> cases = {
      {"nothing held: the wall clock",
       {},
       {"2026-03-04T08:00:00.000Z"},
       {"2026-03-04T08:00:00.000Z"}},
      {"a clock right: unchanged",
       {{"2026-03-04T07:59:00.000Z", false}, {"2026-03-04T07:59:30.000Z", true}},
       {"2026-03-04T08:00:00.000Z"},
       {"2026-03-04T08:00:00.000Z"}},
      {"another desktop's record ahead by five minutes",
       {{"2026-03-04T08:05:00.000Z", false}},
       {"2026-03-04T08:00:00.000Z", "2026-03-04T08:00:00.000Z", "2026-03-04T08:00:01.000Z"},
       {"2026-03-04T08:05:00.001Z", "2026-03-04T08:05:00.001Z", "2026-03-04T08:05:00.001Z"}},
      {"another desktop's record at the same millisecond",
       {{"2026-03-04T08:00:00.000Z", false}},
       {"2026-03-04T08:00:00.000Z"},
       {"2026-03-04T08:00:00.001Z"}},
      {"an earlier run's record at the same millisecond",
       {{"2026-03-04T08:00:00.000Z", true}},
       {"2026-03-04T08:00:00.000Z"},
       {"2026-03-04T08:00:00.000Z"}},
      {"an earlier run lifted ahead of the wall clock",
       {{"2026-03-04T08:05:00.001Z", true}},
       {"2026-03-04T08:00:00.000Z"},
       {"2026-03-04T08:05:00.002Z"}},
      {"a hand edit dated before this desktop's own records keeps its time",
       {{"2026-03-04T07:30:00.000Z", true}},
       {"2026-03-04T08:00:00.000Z", "2026-03-04T07:00:00.000Z"},
       {"2026-03-04T08:00:00.000Z", "2026-03-04T07:00:00.000Z"}},
      {"a record more than an hour ahead is not trusted",
       {{"2026-03-04T09:00:00.001Z", false}, {"not a time", false}},
       {"2026-03-04T08:00:00.000Z"},
       {"2026-03-04T08:00:00.000Z"}},
      {"up to an hour ahead is",
       {{"2026-03-04T09:00:00.000Z", false}},
       {"2026-03-04T08:00:00.000Z"},
       {"2026-03-04T09:00:00.001Z"}},
      {"this desktop's own record of a clock two hours ahead, since set right",
       {{"2026-03-04T10:00:00.000Z", true}},
       {"2026-03-04T08:00:00.000Z", "2026-03-04T08:30:00.000Z"},
       {"2026-03-04T10:00:00.001Z", "2026-03-04T10:00:00.001Z"}},
      {"and of a clock a day ahead",
       {{"2026-03-05T08:00:00.000Z", true}},
       {"2026-03-04T08:00:00.000Z"},
       {"2026-03-05T08:00:00.001Z"}},
      {"another desktop's two hours ahead is not trusted",
       {{"2026-03-04T10:00:00.000Z", false}},
       {"2026-03-04T08:00:00.000Z"},
       {"2026-03-04T08:00:00.000Z"}},
      {"this desktop's own in year 9999 is not either",
       {{"9999-12-31T23:59:59.999Z", true}},
       {"2026-03-04T08:00:00.000Z"},
       {"2026-03-04T08:00:00.000Z"}},
      {"a built time that cannot be trusted is kept and moves nothing",
       {},
       {"2026-03-04T10:00:00.000Z", "2026-03-04", "2026-03-04T08:00:00.000Z"},
       {"2026-03-04T10:00:00.000Z", "2026-03-04", "2026-03-04T08:00:00.000Z"}},
  };
  for (const Case& c : cases) {
    RecordClock clock;
    for (const Seen& s : c.seen) clock.saw(s.ts, s.own, kNow, "task_0000000001");
    ASSERT_EQ(c.built.size(), c.want.size()) << c.what;
    for (std::size_t i = 0; i < c.built.size(); ++i) {
      EXPECT_EQ(clock.stamp(c.built[i], kNow), at(c.want[i])) << c.what << " #" << i;
    }
  }
}

// A record of this desktop dated more than a day ahead (its clock ran that far ahead, and was set
// right since) orders the desktop's next records of the same note only: the others keep the wall
// clock, and reach the other desktops without waiting for their clocks to get there.
TEST(RecordClock, AClockFarAheadOrdersTheNextRecordsOfTheNotesItTouched) {
  const char* const kYearAhead = "2027-03-04T08:00:00.000Z";
  const char* const kNowText = "2026-03-04T08:00:00.000Z";
  RecordClock clock;
  clock.saw(kYearAhead, true, kNow, "task_0000000001");
  EXPECT_EQ(clock.stamp(kNowText, kNow, "task_0000000001"), "2027-03-04T08:00:00.001Z");
  EXPECT_EQ(clock.stamp(kNowText, kNow, "task_0000000002"), kNowText);
  EXPECT_EQ(clock.stamp(kNowText, kNow), kNowText);
  // Another desktop's record that far ahead orders nothing; nor does a time no clock keeps.
  RecordClock other;
  other.saw(kYearAhead, false, kNow, "task_0000000001");
  other.saw("9999-12-31T23:59:59.999Z", true, kNow, "task_0000000002");
  EXPECT_EQ(other.stamp(kNowText, kNow, "task_0000000001"), kNowText);
  EXPECT_EQ(other.stamp(kNowText, kNow, "task_0000000002"), kNowText);
}

// A hand edit is dated by the file's time, and the file was edited after every write this
// desktop made to the note: dated before its own latest record of the note (a clock that ran two
// hours ahead and was set right, the wall clock since past those records; a file time of whole
// seconds), it lies just after that record. Other notes' edits, and one at the very millisecond,
// keep their time.
TEST(RecordClock, AHandEditOrdersAfterThisDesktopsOwnRecordsOfTheNote) {
  const std::int64_t later = *canonical_ts_ms("2026-03-04T10:05:00.000Z");
  struct Case {
    const char* what;
    const char* own;  // this desktop's latest record of task_0000000001
    const char* edit;
    const char* id;
    std::int64_t now;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"made while the clock was behind, journaled once it is past", "2026-03-04T10:00:07.002Z",
       "2026-03-04T08:06:52.000Z", "task_0000000001", later, "2026-03-04T10:00:07.003Z"},
      {"in the second of the record, a file time of whole seconds", "2026-03-04T07:59:59.500Z",
       "2026-03-04T07:59:59.000Z", "task_0000000001", kNow, "2026-03-04T07:59:59.501Z"},
      {"at the record's very millisecond", "2026-03-04T07:59:59.000Z", "2026-03-04T07:59:59.000Z",
       "task_0000000001", kNow, "2026-03-04T07:59:59.000Z"},
      {"after the record", "2026-03-04T07:30:00.000Z", "2026-03-04T07:45:00.000Z",
       "task_0000000001", kNow, "2026-03-04T07:45:00.000Z"},
      {"of another note", "2026-03-04T10:00:07.002Z", "2026-03-04T08:06:52.000Z", "task_0000000002",
       later, "2026-03-04T08:06:52.000Z"},
  };
  for (const Case& c : cases) {
    RecordClock clock;
    clock.saw(c.own, true, c.now, "task_0000000001");
    EXPECT_EQ(clock.stamp(c.edit, c.now, c.id), at(c.want)) << c.what;
  }
}

// The same for the records this process stamped itself, which it never reads back: a planning
// run that writes a note and then journals a hand edit of it, or a test playing many runs.
TEST(RecordClock, AHandEditOrdersAfterThisProcesssOwnRecordsOfTheNote) {
  testing::TempDir dir;
  platform::FakePlatform fake;
  fake.clock = std::chrono::sys_days{std::chrono::March / 4 / 2026} + std::chrono::hours(8);
  fake.environment["BRISOL_DEVICE"] = "b-desk";
  platform::ScopedPlatform scope(fake);
  const std::filesystem::path folder = dir.path() / "state" / "journal";
  EXPECT_EQ(stamp_record_time(folder, "2026-03-04T08:00:00.500Z", "task_0000000001"),
            "2026-03-04T08:00:00.500Z");
  EXPECT_EQ(stamp_record_time(folder, "2026-03-04T08:00:00.000Z", "task_0000000001"),
            "2026-03-04T08:00:00.501Z");
  EXPECT_EQ(stamp_record_time(folder, "2026-03-04T08:00:00.000Z", "task_0000000002"),
            "2026-03-04T08:00:00.000Z");
  // Records of one process at the same millisecond keep it.
  EXPECT_EQ(stamp_record_time(folder, "2026-03-04T08:00:00.000Z", "task_0000000002"),
            "2026-03-04T08:00:00.000Z");
}

JsonValue record_at(const std::string& ts, const std::string& device) {
  JournalEntry e;
  e.ts = ts;
  e.device = device;
  e.actor = "student";
  e.via = "cli";
  e.op = JournalOp::Set;
  e.id = "task_0000000001";
  e.path = "tasks/a.md";
  e.field = "status";
  e.old_value = "open";
  e.new_value = "done";
  return build_journal_record(e);
}

// Through the journal: what an earlier run left on disk and what a pull journals as given lift
// the records this process makes; the pulled record itself is kept exactly as it came.
TEST(RecordClock, TheJournalsAppendsFollowTheClock) {
  testing::TempDir dir;
  platform::FakePlatform fake;
  fake.clock = std::chrono::sys_days{std::chrono::March / 4 / 2026} + std::chrono::hours(8);
  fake.environment["BRISOL_DEVICE"] = "b-desk";
  platform::ScopedPlatform scope(fake);
  const std::filesystem::path folder = dir.path() / "state" / "journal";
  // An earlier run of this desktop, five minutes ahead of this clock (it had seen such records).
  ASSERT_TRUE(append_jsonl_record(folder, record_at("2026-03-04T08:05:00.000Z", "b-desk")));
  Journal journal = journal_open(dir.path());
  ASSERT_TRUE(append_journal_record(journal, record_at("2026-03-04T08:00:00.000Z", "b-desk")));
  // A pulled record dated later still, journaled as given.
  ASSERT_TRUE(
      append_journal_record_as_given(journal, record_at("2026-03-04T08:07:00.000Z", "a-desk")));
  std::vector<JsonValue> group = {record_at("2026-03-04T08:00:01.000Z", "b-desk"),
                                  record_at("2026-03-04T08:00:02.000Z", "b-desk")};
  ASSERT_TRUE(append_journal_records(journal, group, nullptr));
  invalidate_journal_cache(journal);
  const JournalRead read = load_journal_records(journal);
  std::vector<std::string> times;
  for (const JournalRecord& r : *read.records) times.emplace_back(r.ts());
  EXPECT_EQ(times, (std::vector<std::string>{"2026-03-04T08:05:00.000Z", "2026-03-04T08:05:00.001Z",
                                             "2026-03-04T08:07:00.000Z", "2026-03-04T08:07:00.001Z",
                                             "2026-03-04T08:07:00.001Z"}));
}

// Every day file the journal's readers read lifts the clock: a copy of a day file that a cloud
// drive made beside it ("<day> (1).jsonl") holding another desktop's record, and a desktop's own
// record of a note in a day file dated a year ahead.
TEST(RecordClock, EveryDayFileLiftsTheClock) {
  testing::TempDir dir;
  platform::FakePlatform fake;
  fake.clock = std::chrono::sys_days{std::chrono::March / 4 / 2026} + std::chrono::hours(8);
  fake.environment["BRISOL_DEVICE"] = "b-desk";
  platform::ScopedPlatform scope(fake);
  const std::filesystem::path folder = dir.path() / "state" / "journal";
  testing::write_file(folder / "2026-03-04.jsonl",
                      canonical_json(record_at("2026-03-04T07:00:00.000Z", "b-desk")) + "\r\n");
  testing::write_file(folder / "2026-03-04 (1).jsonl",
                      canonical_json(record_at("2026-03-04T08:05:00.000Z", "a-desk")) + "\r\n");
  testing::write_file(folder / "2027-03-04.jsonl",
                      canonical_json(record_at("2027-03-04T08:00:00.000Z", "b-desk")) + "\r\n");
  EXPECT_EQ(stamp_record_time(folder, "2026-03-04T08:00:00.000Z"), "2026-03-04T08:05:00.001Z");
  EXPECT_EQ(stamp_record_time(folder, "2026-03-04T08:00:00.000Z", "task_0000000001"),
            "2027-03-04T08:00:00.001Z");
}

// The clock reads the greatest day files only: a day's every file, the day before only when
// that held nothing trusted, at most three days; a file whose name gives no day (or a day that
// does not exist) always.
TEST(RecordClock, ReadsTheGreatestDaysAndTheUndatedFiles) {
  platform::FakePlatform fake;
  fake.clock = std::chrono::sys_days{std::chrono::March / 4 / 2026} + std::chrono::hours(8);
  fake.environment["BRISOL_DEVICE"] = "b-desk";
  platform::ScopedPlatform scope(fake);
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // name, another desk's time or ""
    std::string stamped;
  };
  const std::vector<Case> cases = {
      {"the day before, all its files, once the last held nothing",
       {{"2026-03-04.jsonl", ""},
        {"2026-03-03.jsonl", "2026-03-04T08:03:00.000Z"},
        {"2026-03-03 (1).jsonl", "2026-03-04T08:04:00.000Z"},
        {"2026-03-02.jsonl", "2026-03-04T08:09:00.000Z"}},
       "2026-03-04T08:04:00.001Z"},
      {"three days at most",
       {{"2026-03-04.jsonl", ""},
        {"2026-03-03.jsonl", ""},
        {"2026-02-20.jsonl", ""},
        {"2026-02-19.jsonl", "2026-03-04T08:09:00.000Z"}},
       "2026-03-04T08:00:00.000Z"},
      {"a name without a day, and a day that does not exist",
       {{"2026-03-04.jsonl", "2026-03-04T08:01:00.000Z"},
        {"notes.jsonl", "2026-03-04T08:06:00.000Z"},
        {"2026-02-30.jsonl", "2026-03-04T08:07:00.000Z"}},
       "2026-03-04T08:07:00.001Z"},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    forget_record_clocks();
    const std::filesystem::path folder = dir.path() / "journal";
    for (const auto& [name, ts] : c.files) {
      testing::write_file(folder / name,
                          ts.empty() ? "" : canonical_json(record_at(ts, "a-desk")) + "\r\n");
    }
    EXPECT_EQ(stamp_record_time(folder, "2026-03-04T08:00:00.000Z"), c.stamped) << c.what;
  }
  forget_record_clocks();
}

}  // namespace
}  // namespace brisol::journal
