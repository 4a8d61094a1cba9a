/*
 * Checks the journal's write side: how a timestamp and device name are formed, how an entry
 * becomes a record, and how appended records become lines in day files, alone or inside a group.
 * Tests that depend on the clock or device name install a fake platform for their scope, and tests
 * that write work in a temporary vault. The sequence counter is shared by the whole process, so
 * expected numbers are taken relative to a first value read back from disk. Several tests then
 * read the folder afresh and compare that with what the journal reports.
 */
#include "journal/journal.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "journal/journal_entry.hpp"
#include "journal/journal_reader.hpp"
#include "platform/platform.hpp"
#include "support/fake_platform.hpp"
#include "support/journal_lines.hpp"
#include "support/support.hpp"
#include "text/canonical_json.hpp"
#include "vault/vault.hpp"

namespace brisol::journal {
namespace {

using namespace std::chrono;
using testing::read_file;
using testing::TempDir;

// The sum counts in nanoseconds, and the cast brings it to the system clock's own tick, which may
// be coarser and would not accept the value implicitly.
system_clock::time_point at(sys_days day, nanoseconds since_midnight) {
  return time_point_cast<system_clock::duration>(day + since_midnight);
}

// With an empty `ts` the entry keeps its default time and the builder takes the platform clock;
// tests that care about the day file or the order pass one.
JournalEntry status_entry(std::string ts = {}) {
  JournalEntry e;
  if (!ts.empty()) e.ts = ts;
  e.actor = "student";
  e.via = "cli";
  e.op = JournalOp::Set;
  e.id = "task_0000000001";
  e.path = "tasks/read-ch-3.md";
  e.field = "status";
  e.old_value = "open";
  e.new_value = "done";
  return e;
}

// 9.9999 seconds must print as 09.999, since rounding up would move a record into the next second
// and, at midnight, into the next day's file. One millisecond before the epoch must borrow from
// the previous day, which works only if the split into day and time rounds down and not toward
// zero.
TEST(JournalTimestamp, FormatsUtcWithTruncatedMilliseconds) {
  const sys_days march1 = 2025y / 3 / 1;
  struct Case {
    system_clock::time_point t;
    const char* want;
  } cases[] = {
      {at(march1, 14h + 5min + 9s + 42ms), "2025-03-01T14:05:09.042Z"},
      {at(march1, 14h + 5min + 9s + 5ms), "2025-03-01T14:05:09.005Z"},
      {at(march1, 14h + 5min + 9s + 999'900us), "2025-03-01T14:05:09.999Z"},
      {at(march1, 23h + 59min + 59s + 999ms), "2025-03-01T23:59:59.999Z"},
      {at(sys_days(1970y / 1 / 1), -1ms), "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_utc_timestamp(c.t), c.want);

  // The overload without an argument reads the clock of the installed platform, so the fake must
  // be in scope before the call. 30 ms also shows the padding to three digits.
  platform::FakePlatform fake;
  fake.clock = at(march1, 8h + 30ms);
  platform::ScopedPlatform scope(fake);
  EXPECT_EQ(format_utc_timestamp(), "2025-03-01T08:00:00.030Z");
}

// An empty value and one holding the byte 0xff, which is not UTF-8, are both passed over for the
// next source, while the spaces in " spaced " are kept as they are. An empty host name counts the
// same as none and ends in "unknown".
TEST(JournalDevice, FirstNonEmptyValidVariableThenHostNameElseUnknown) {
  struct Case {
    std::map<std::string, std::string, std::less<>> env;
    std::optional<std::string> host;
    const char* want;
  } cases[] = {
      {{{"BRISOL_DEVICE", "laptop"}, {"COMPUTERNAME", "DESK-7"}}, "desk", "laptop"},
      {{{"BRISOL_DEVICE", ""}, {"COMPUTERNAME", "DESK-7"}}, "desk", "DESK-7"},
      {{{"BRISOL_DEVICE", "bad\xff"}, {"HOSTNAME", "box"}}, "desk", "box"},
      {{{"HOSTNAME", " spaced "}}, "desk", " spaced "},
      {{}, "desk", "desk"},
      {{}, "", "unknown"},
      {{}, std::nullopt, "unknown"},
  };
  for (const auto& c : cases) {
    // A new fake for each case keeps variables of one case out of the next. It is declared before
    // the scope that refers to it, so it is destroyed after that scope.
    platform::FakePlatform fake;
    fake.environment = c.env;
    fake.host = c.host;
    platform::ScopedPlatform scope(fake);
    EXPECT_EQ(device_name(), c.want);
  }
}

TEST(JournalRecordBuilder, FillsDefaultsAndNamesEveryOp) {
  platform::FakePlatform fake;
  fake.clock = at(2025y / 3 / 1, 14h + 5min + 9s + 42ms);
  fake.environment = {{"BRISOL_DEVICE", "DESK-7"}};
  platform::ScopedPlatform scope(fake);

  // Fields the entry leaves unset, here the evidence and run id, are written as null and not left
  // out. There is no "seq" yet: the append adds it.
  JsonValue rec = build_journal_record(status_entry());
  EXPECT_EQ(canonical_json(rec),
            R"({"actor": "student", "device": "DESK-7", "evidence": null, "field": "status", )"
            R"("id": "task_0000000001", "new": "done", "old": "open", "op": "set", )"
            R"("path": "tasks/read-ch-3.md", "run_id": null, "ts": "2025-03-01T14:05:09.042Z", )"
            R"("via": "cli"})");

  // Every op is written under its name and reads back as itself; any other text is no op, as
  // a record from a hand edit or a newer engine may hold.
  for (JournalOp op : kJournalOps) {
    auto e = status_entry();
    e.op = op;
    const JsonValue record = build_journal_record(e);
    EXPECT_EQ(record["op"], journal_op_name(op));
    EXPECT_EQ(parse_journal_op(journal_op_name(op)), op);
    EXPECT_EQ(journal_op_of(record), op);
    const JournalRecord read = JournalRecord::from_json(record);
    EXPECT_EQ(read.op(), op);
    EXPECT_TRUE(read.op_is(op));
  }
  // Names match exactly, with no folding of case and no trimming, so "Set" and "set " are as
  // unknown as "rename".
  for (std::string_view name : {"rename", "", "Set", "set "}) {
    EXPECT_EQ(parse_journal_op(name), std::nullopt) << name;
  }
  // A record with an unknown op must still load, with no op at all, and must not pass for a set.
  // An op that is not text, such as 3, is treated the same way.
  JsonValue odd = build_journal_record(status_entry("2025-03-01T10:00:00.000Z"));
  odd["op"] = "rename";
  EXPECT_EQ(journal_op_of(odd), std::nullopt);
  EXPECT_EQ(JournalRecord::from_json(odd).op(), std::nullopt);
  EXPECT_FALSE(JournalRecord::from_json(odd).op_is(JournalOp::Set));
  odd["op"] = 3;
  EXPECT_EQ(JournalRecord::from_json(odd).op(), std::nullopt);

  // The entry of a write carries its context's actor, via and run id.
  const JournalEntry written = journal_entry(
      vault::WriteCtx{"agent:judge", "local-runner", "run-9"}, JournalOp::Move, "tasks/a.md");
  EXPECT_EQ(written.actor, "agent:judge");
  EXPECT_EQ(written.via, "local-runner");
  EXPECT_EQ(written.run_id, "run-9");
  EXPECT_EQ(written.op, JournalOp::Move);
  EXPECT_EQ(written.path, "tasks/a.md");

  // The fake clock and BRISOL_DEVICE are still in force here, so these values can come only from
  // the entry: what the caller sets wins over the defaults.
  auto e = status_entry("2024-01-02T03:04:05.006Z");
  e.device = "PHONE";
  e.run_id = "run-1";
  e.evidence = JsonValue{{"source", "mail"}};
  rec = build_journal_record(e);
  EXPECT_EQ(rec["ts"], "2024-01-02T03:04:05.006Z");
  EXPECT_EQ(rec["device"], "PHONE");
  EXPECT_EQ(rec["run_id"], "run-1");
  EXPECT_EQ(rec["evidence"]["source"], "mail");
}

TEST(JournalWriter, TwoRecordsGiveExactCrlfLinesWithRisingSeq) {
  TempDir vault;
  platform::FakePlatform fake;
  fake.clock = at(2025y / 3 / 1, 14h + 5min + 9s + 42ms);
  fake.environment = {{"BRISOL_DEVICE", "DESK-7"}};
  platform::ScopedPlatform scope(fake);

  Journal journal = journal_open(vault.path());
  EXPECT_EQ(journal.folder, vault.path() / "state" / "journal");
  EXPECT_FALSE(std::filesystem::exists(journal.folder));  // opening touches nothing

  // The folder does not exist at this point, so the first append also has to create it.
  ASSERT_TRUE(append_journal_record(journal, build_journal_record(status_entry())).has_value());
  auto second = status_entry();
  second.field = "due";
  // A null old value must appear in the line as JSON null, not as the text "null" or a missing
  // key.
  second.old_value = nullptr;
  second.new_value = "2025-03-04";
  ASSERT_TRUE(append_journal_record(journal, build_journal_record(second)).has_value());

  const std::string text = read_file(journal.folder / "2025-03-01.jsonl");
  // The counter is process-wide: read the first value, then the bytes must follow exactly.
  auto seq_at = text.find("\"seq\": ");
  ASSERT_NE(seq_at, std::string::npos);
  // The 7 skips the characters of `"seq": `, and stol stops by itself at the comma after the
  // digits.
  const long first = std::stol(text.substr(seq_at + 7));
  const std::string want =
      R"({"actor": "student", "device": "DESK-7", "evidence": null, "field": "status", )"
      R"("id": "task_0000000001", "new": "done", "old": "open", "op": "set", )"
      R"("path": "tasks/read-ch-3.md", "run_id": null, "seq": )" +
      std::to_string(first) +
      R"(, "ts": "2025-03-01T14:05:09.042Z", "via": "cli"})"
      "\r\n" +
      R"({"actor": "student", "device": "DESK-7", "evidence": null, "field": "due", )"
      R"("id": "task_0000000001", "new": "2025-03-04", "old": null, "op": "set", )"
      R"("path": "tasks/read-ch-3.md", "run_id": null, "seq": )" +
      std::to_string(first + 1) +
      R"(, "ts": "2025-03-01T14:05:09.042Z", "via": "cli"})"
      "\r\n";
  EXPECT_EQ(text, want);
}

TEST(JournalWriter, AnAppendAfterATornLastLineStartsOnALineOfItsOwn) {
  // A power cut can leave the last line of a day file half written; the next record must not be
  // glued to that fragment (the reader would drop both as one malformed line).
  TempDir vault;
  Journal journal = journal_open(vault.path());
  const auto file = journal.folder / "2025-03-01.jsonl";
  // One fragment is long and the other a single brace, so the check for a missing line end has to
  // hold even when the file is one byte long.
  for (std::string torn :
       {std::string(R"({"ts": "2025-03-01T09:00:00.000Z", "op": "se)"), std::string("{")}) {
    // The same Journal is used for both rounds while the file is replaced beneath it, so the
    // append has to look at the file's present end and cannot rely on what it wrote before.
    testing::write_file(file, torn);
    ASSERT_TRUE(append_journal_record(
                    journal, build_journal_record(status_entry("2025-03-01T10:00:00.000Z")))
                    .has_value());
    // This append follows a complete line, so it must add no break of its own; an extra one would
    // show up as the blank line looked for below.
    ASSERT_TRUE(append_journal_record(
                    journal, build_journal_record(status_entry("2025-03-01T11:00:00.000Z")))
                    .has_value());
    const std::string text = read_file(file);
    EXPECT_TRUE(text.starts_with(torn + "\r\n{")) << text;
    EXPECT_EQ(text.find("\r\n\r\n"), std::string::npos) << "whole lines need no break";
    std::vector<std::string> warnings;
    EXPECT_EQ(testing::read_journal_folder(journal.folder, warnings).size(), 2u);
    EXPECT_EQ(warnings.size(), 1u);  // the fragment alone
  }
}

// Expects the file to end in a whole record: the parse result is dereferenced unchecked, so a torn
// or empty last line must not reach this helper.
std::int64_t seq_of_last_line(const std::filesystem::path& file) {
  auto text = read_file(file);
  auto lines = testing::lines_of(text);
  return (*parse_json(lines.back()))["seq"].get<std::int64_t>();
}

// With n as the first number, the fresh appends take n + 1, n + 2 and n + 4. The gap at n + 3 is
// the number the refused record used up.
TEST(JournalWriter, SeqCounterSkipsHandedInValuesAndNeverReusesFailedOnes) {
  TempDir vault;
  Journal journal = journal_open(vault.path());
  const auto file = journal.folder / "2025-03-01.jsonl";
  auto fresh = [&] { return build_journal_record(status_entry("2025-03-01T10:00:00.000Z")); };

  ASSERT_TRUE(append_journal_record(journal, fresh()).has_value());
  const auto n = seq_of_last_line(file);
  ASSERT_TRUE(append_journal_record(journal, fresh()).has_value());
  EXPECT_EQ(seq_of_last_line(file), n + 1);

  // A record that already carries a number keeps it, and the counter neither adopts 17 nor spends
  // a number on it, so the next fresh record gets n + 2.
  auto pulled = fresh();
  pulled["seq"] = 17;
  ASSERT_TRUE(append_journal_record(journal, pulled).has_value());
  EXPECT_EQ(seq_of_last_line(file), 17);
  ASSERT_TRUE(append_journal_record(journal, fresh()).has_value());
  EXPECT_EQ(seq_of_last_line(file), n + 2);

  // The date lacks its zero padding, so the append is refused, but only after a number was drawn.
  // That number is not handed out again.
  auto broken = fresh();
  broken["ts"] = "2025-3-1";
  ASSERT_FALSE(append_journal_record(journal, broken).has_value());
  ASSERT_TRUE(append_journal_record(journal, fresh()).has_value());
  EXPECT_EQ(seq_of_last_line(file), n + 4);
}

// The first ten characters name the file, so they must form a real date in ASCII digits: month 13
// is refused, and so is "../../../x", which would otherwise become part of a path. What follows
// the date is not checked, hence "2025-03-01junk" is accepted.
TEST(JournalWriter, DayFileComesFromTheTimestampWhichMustStartWithADate) {
  struct Case {
    JsonValue ts;
    const char* file;  // nullptr: refused, nothing written
  } cases[] = {
      {"2025-03-01T23:59:59.999Z", "2025-03-01.jsonl"},
      {"2025-03-01junk", "2025-03-01.jsonl"},
      {"2025-3-1", nullptr},
      {"2025-03-1", nullptr},
      {"../../../x", nullptr},
      {"2025/03/01T00:00:00Z", nullptr},
      {"2025-13-01T00:00:00Z", nullptr},
      {"２０２５-03-01T00:00", nullptr},  // non-ASCII digits
      {42, nullptr},
      {nullptr, nullptr},
  };
  for (const auto& c : cases) {
    TempDir dir;
    JsonValue record = {{"op", "set"}, {"seq", 1}};
    // The null case leaves the key out altogether, which covers a missing 'ts' next to the one of
    // the wrong type (42).
    if (!c.ts.is_null()) record["ts"] = c.ts;
    auto done = append_jsonl_record(dir / "runs", record);
    if (c.file == nullptr) {
      ASSERT_FALSE(done.has_value()) << c.ts.dump();
      EXPECT_EQ(done.error().message(), "ledger record needs an ISO 'ts'");
      // The timestamp is checked before anything is created, so a refused record leaves not even
      // an empty folder behind.
      EXPECT_FALSE(std::filesystem::exists(dir / "runs")) << c.ts.dump();
    } else {
      ASSERT_TRUE(done.has_value()) << c.ts.dump();
      EXPECT_EQ(read_file(dir / "runs" / c.file), canonical_json(record) + "\r\n");
    }
  }
  JsonValue missing = {{"op", "set"}};
  auto refused = append_jsonl_record(TempDir().path(), missing);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, JournalError::Kind::TimestampMissing);
}

TEST(JournalWriter, InputOutputFailuresAreReturnedAsIoErrors) {
  TempDir vault;
  // A plain file named "state" makes it impossible to create the journal folder below it. The bare
  // date "2025-03-01" passes the timestamp check, so the failure comes from the file system alone.
  testing::write_file(vault / "state", "a file where the folder should be");
  Journal journal = journal_open(vault.path());
  auto failed = append_journal_record(journal, build_journal_record(status_entry("2025-03-01")));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, JournalError::Kind::Io);
  EXPECT_EQ(failed.error().message(), "io: " + failed.error().detail);
  EXPECT_FALSE(failed.error().detail.empty());
}

// The lines of a record list, for comparing what two reads return.
std::vector<std::string> written_record_lines(const JournalRecords& records) {
  // The lines are copied into strings of their own, so the result does not depend on the record
  // list staying alive.
  std::vector<std::string> lines;
  for (const JournalRecord& r : records) lines.emplace_back(r.line());
  return lines;
}

TEST(JournalGroup, RecordsLandInOrderAndTheCacheMatchesAFreshRead) {
  TempDir vault;
  Journal journal = journal_open(vault.path());
  ASSERT_TRUE(
      append_journal_record(journal, build_journal_record(status_entry("2025-03-01T10:00:00Z")))
          .has_value());
  // Loading before the group opens means the later appends have to keep this list up to date; the
  // comparison at the end would prove little if the list were first read after the commit.
  ASSERT_EQ(load_journal_records(journal).records->size(), 1u);  // the cache is filled
  {
    JournalGroup group(journal);
    JournalGroup inner(journal);  // joins the open group
    // The times switch between two days and run backwards within the second, 09:00 before 08:00.
    // Both the fresh read and the cached list must put them in time order, whatever the order of
    // the appends.
    for (const char* ts : {"2025-03-01T11:00:00Z", "2025-03-02T09:00:00Z", "2025-03-01T12:00:00Z",
                           "2025-03-02T08:00:00Z"}) {
      ASSERT_TRUE(append_journal_record(journal, build_journal_record(status_entry(ts))));
    }
    EXPECT_TRUE(inner.commit().has_value());
    EXPECT_NE(journal.pending, nullptr);  // only the group that opened it ends it
    EXPECT_TRUE(group.commit().has_value());
  }
  EXPECT_EQ(journal.pending, nullptr);
  std::vector<std::string> warnings;
  const JournalRecords fresh = testing::read_journal_folder(journal.folder, warnings);
  ASSERT_EQ(fresh.size(), 5u);
  std::vector<std::string> times;
  for (const JournalRecord& r : fresh) times.emplace_back(*r.text(JournalRecord::Text::Ts));
  EXPECT_EQ(times, (std::vector<std::string>{"2025-03-01T10:00:00Z", "2025-03-01T11:00:00Z",
                                             "2025-03-01T12:00:00Z", "2025-03-02T08:00:00Z",
                                             "2025-03-02T09:00:00Z"}));
  // Whole lines are compared, not just times, so a cached record that differs from its written
  // bytes in any field, the sequence number included, is caught.
  EXPECT_EQ(written_record_lines(*load_journal_records(journal).records),
            written_record_lines(fresh));

  // Once the group has ended, appends flush on their own again.
  ASSERT_TRUE(
      append_journal_record(journal, build_journal_record(status_entry("2025-03-02T10:00:00Z"))));
  EXPECT_EQ(load_journal_records(journal).records->size(), 6u);
}

TEST(JournalGroup, AFlushThatCannotReachTheRecordsIsAnIoErrorAndDropsTheCache) {
  TempDir vault;
  Journal journal = journal_open(vault.path());
  ASSERT_TRUE(
      append_journal_record(journal, build_journal_record(status_entry("2025-03-01T10:00:00Z"))));
  ASSERT_EQ(load_journal_records(journal).records->size(), 1u);
  JournalGroup group(journal);
  ASSERT_TRUE(
      append_journal_record(journal, build_journal_record(status_entry("2025-03-01T11:00:00Z"))));
  // The appended record is visible to loads while the group is still open, before any commit.
  EXPECT_EQ(load_journal_records(journal).records->size(), 2u);
  // The journal folder is replaced before the group ends: its records are not under the vault.
  std::filesystem::rename(journal.folder, vault / "old-journal");
  // A folder and day file of the same names stand there again, so finding the path is not enough:
  // the commit has to notice that this is not the file its records went to.
  std::filesystem::create_directories(journal.folder);
  testing::write_file(journal.folder / "2025-03-01.jsonl", "");
  auto done = group.commit();
  ASSERT_FALSE(done.has_value());
  // The line names the day file the flush could not reach.
  EXPECT_EQ(done.error().message(),
            fmt::format("io: {}: No such file or directory",
                        vault::path_display_text(journal.folder / "2025-03-01.jsonl")));
  // Had the list of 2 records survived the failed commit, later loads would go on showing records
  // that the folder no longer holds. The group is closed as well, in spite of the error.
  EXPECT_EQ(journal.cache, nullptr);
  EXPECT_TRUE(load_journal_records(journal).records->empty());  // what the disk now holds
  EXPECT_EQ(journal.pending, nullptr);
}

// A group over more day files than it holds open (records stamped with the times of edits made
// over many days), into a journal folder not made yet: every record lands once, in its day file.
TEST(JournalGroup, ManyDayFilesFromAMissingFolderAllLandOnce) {
  TempDir vault;
  Journal journal = journal_open(vault.path());
  std::vector<std::string> times;
  {
    JournalGroup group(journal);
    // Going through all 12 days before starting the second hour makes the group come back to each
    // file after writing to the others, which is where a reopened file could lose or repeat a
    // record.
    for (int round = 0; round < 2; ++round) {
      for (int day = 1; day <= 12; ++day) {
        times.push_back(fmt::format("2025-03-{:02}T{:02}:00:00Z", day, 10 + round));
        ASSERT_TRUE(
            append_journal_record(journal, build_journal_record(status_entry(times.back()))));
      }
    }
    ASSERT_TRUE(group.commit().has_value());
  }
  // Appends ran hour by hour across the days, but a read returns day by day. The times have a
  // fixed width, so sorting them as text gives time order, and comparing the full lists shows a
  // lost record as well as a doubled one.
  std::stable_sort(times.begin(), times.end());
  std::vector<std::string> warnings;
  std::vector<std::string> read;
  for (const JournalRecord& r : testing::read_journal_folder(journal.folder, warnings)) {
    read.emplace_back(*r.text(JournalRecord::Text::Ts));
  }
  EXPECT_EQ(read, times);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(list_journal_day_files(journal.folder).size(), 12u);
}

}  // namespace
}  // namespace brisol::journal
