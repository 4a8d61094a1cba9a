#include "journal/journal_digest.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "journal/journal_fold.hpp"
#include "journal/journal_reader.hpp"
#include "platform/file_read.hpp"
#include "platform/platform.hpp"
#include "support/fake_platform.hpp"
#include "support/journal_lines.hpp"
#include "support/restamped_row.hpp"
#include "support/support.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"

namespace brisol::journal {
namespace {

namespace fs = std::filesystem;
using testing::lines_of;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::string line(std::string ts, std::string op, std::string field, std::string run,
                 std::int64_t seq, std::string actor = "student") {
  JsonValue r = {{"actor", actor}, {"device", "A"},      {"field", field}, {"id", "task_1"},
                 {"new", seq},     {"op", op},           {"path", "t.md"}, {"run_id", run},
                 {"seq", seq},     {"ts", std::move(ts)}};
  return canonical_json(r) + "\r\n";
}

std::vector<std::string> lines_of(const JournalRecords& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.emplace_back(r.line());
  return out;
}

// The digest as the full list gives it: what the streaming read must equal.
void expect_full_list_digest(const JournalDigest& d, const fs::path& folder,
                             const std::string& run_id) {
  std::vector<std::string> warnings;
  const JournalRecords all = testing::read_journal_folder(folder, warnings);
  EXPECT_EQ(d.warnings, warnings);
  JournalRecords sets, recent;
  std::optional<std::string> greatest;
  bool migration = false;
  std::int64_t of_run = 0;
  for (const auto& r : all) {
    if (r.op_is(JournalOp::Set) && !r.text(JournalRecord::Text::Field).value_or("").empty())
      sets.push_back(r);
    if (r.ts() >= d.since || !r.ts().starts_with("20")) recent.push_back(r);
    if (!greatest || r.ts() > *greatest) greatest = std::string(r.ts());
    migration |= r.op_is(JournalOp::Create) &&
                 r.text(JournalRecord::Text::Actor).value_or("").starts_with("system:migration");
    of_run += r.text_is(JournalRecord::Text::RunId, run_id) ? 1 : 0;
  }
  if (sets.size() > kDigestRecentSets) sets.erase(sets.begin(), sets.end() - kDigestRecentSets);
  EXPECT_EQ(lines_of(d.recent_sets), lines_of(sets));
  EXPECT_EQ(lines_of(d.recent), lines_of(recent));
  EXPECT_EQ(d.greatest_ts, greatest);
  EXPECT_EQ(d.has_migration, migration);
  EXPECT_EQ(d.run_records, of_run);
}

void expect_digest_of_full_list(Journal& journal, const std::string& run_id) {
  expect_full_list_digest(journal_digest(journal), journal.folder, run_id);
  EXPECT_EQ(journal.warnings, journal_digest(journal).warnings);
}

class Digest : public ::testing::Test {
 protected:
  Digest() { fake.clock = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4}; }
  platform::FakePlatform fake;
  platform::ScopedPlatform scope{fake};
  TempDir vault;
  fs::path folder() const { return vault / "state" / "journal"; }

  // Day files whose records are out of order within and across files, with more field sets
  // than the digest keeps, damaged lines, records of the recent days and one without a date.
  void write_journal() {
    std::string old_day, late_day, today;
    for (int i = 0; i < 300; ++i) {
      old_day += line(fmt::format("2026-01-01T{:02}:{:02}:00.000Z", 23 - i / 60, 59 - i % 60),
                      i % 3 == 0 ? "create" : "set", i % 5 == 0 ? "" : "status", "run-a", i);
    }
    old_day += "nonsense\r\n";
    old_day += line("2026-01-01T00:00:00.000Z", "create", "", "run-b", 1, "system:migration");
    // A record filed under an old day that sorts after every other one.
    late_day += line("2026-03-05T00:00:00.000Z", "set", "due", "run-b", 7);
    late_day += line("2026-03-02T10:00:00.000Z", "set", "due", "run-b", 8);
    late_day += line("next tuesday", "set", "due", "run-b", 9);
    today += line("2026-03-04T01:00:00.000Z", "set", "title", "run-a", 10);
    today += line("2026-03-04T00:30:00.000Z", "set", "title", "run-b", 11);
    today += "{\"ts\": 5}\r\n";
    write_file(folder() / "2026-01-01.jsonl", old_day);
    write_file(folder() / "2026-02-01.jsonl", late_day);
    write_file(folder() / "2026-03-04.jsonl", today);
  }
};

TEST_F(Digest, EqualsWhatTheFullListGives) {
  write_journal();
  Journal journal = journal_open(vault.path());
  journal.counted_run_id = "run-b";
  expect_digest_of_full_list(journal, "run-b");
  EXPECT_EQ(journal_digest(journal).since, "2026-03-01");
  EXPECT_FALSE(journal.cache);  // the full list was not kept

  // Built from the full list when the process holds it.
  Journal with_list = journal_open(vault.path());
  with_list.counted_run_id = "run-b";
  (void)load_journal_records(with_list).records;
  expect_digest_of_full_list(with_list, "run-b");
}

TEST_F(Digest, OwnAppendsKeepItCurrentAndOtherWritersAreSeen) {
  write_journal();
  Journal journal = journal_open(vault.path());
  journal.counted_run_id = "run-c";
  (void)journal_digest(journal);
  for (const auto& [ts, field] : std::initializer_list<std::pair<const char*, const char*>>{
           {"2026-03-04T02:00:00.000Z", "due"},    // newest
           {"2026-01-01T12:00:00.000Z", "title"},  // sorts among the old sets
           {"2026-03-03T00:00:00.000Z", ""},
           {"2026-03-02T12:00:00.000Z", "title"}}) {  // behind two recent appends
    auto record = parse_json(line(ts, "set", field, "run-c", 50));
    ASSERT_TRUE(append_journal_record(journal, *record).has_value());
  }
  const JournalDigest* kept = &journal_digest(journal);
  invalidate_journal_cache(journal);
  EXPECT_EQ(&journal_digest(journal), kept);  // only own appends: not read again
  expect_digest_of_full_list(journal, "run-c");
  EXPECT_EQ(journal_digest(journal).run_records, 4);

  // Another writer's line is seen after an invalidation.
  {
    std::ofstream other(folder() / "2026-03-04.jsonl", std::ios::app | std::ios::binary);
    other << line("2026-03-04T03:00:00.000Z", "set", "due", "run-c", 60);
  }
  invalidate_journal_cache(journal);
  expect_digest_of_full_list(journal, "run-c");
  EXPECT_EQ(journal_digest(journal).run_records, 5);
}

// A read of every day file made while no journal index exists folds them for the index: the
// fold equals a fold of the files and is handed out once, and only while the files are as read
// and nothing was appended since. With an index, or records out of order, there is none.
TEST_F(Digest, AReadOfEveryDayFileWithoutAnIndexFoldsThem) {
  std::string first, second;
  for (int i = 0; i < 30; ++i) {
    first += line(fmt::format("2026-02-01T10:{:02}:00.000Z", i), i % 3 ? "set" : "create",
                  i % 2 ? "status" : "due", "run-a", i);
  }
  second = line("2026-03-04T01:00:00.000Z", "set", "title", "run-a", 1);
  write_file(folder() / "2026-02-01.jsonl", first);
  write_file(folder() / "2026-03-04.jsonl", second);
  const std::optional<JournalIndex> expected =
      [&] {
        Journal j = journal_open(vault.path());
        return fold_journal_day_files(j);
      }()
          .value();
  ASSERT_TRUE(expected.has_value());
  ASSERT_TRUE(expected->values_changed());

  // Each read as a first run's: without a day table, which would spare it reading some files.
  const auto fresh_fold = [&](const std::function<void(Journal&)>& meanwhile) {
    fs::remove(vault / "state/.journal-days");
    Journal journal = journal_open(vault.path());
    (void)journal_digest(journal);
    meanwhile(journal);
    return take_journal_fold(journal);
  };
  {
    Journal journal = journal_open(vault.path());
    (void)journal_digest(journal);
    const std::optional<JournalIndex> fold = take_journal_fold(journal);
    ASSERT_TRUE(fold.has_value());
    EXPECT_EQ(fold->text(), expected->text());
    EXPECT_FALSE(take_journal_fold(journal).has_value());
  }
  EXPECT_FALSE(fresh_fold([&](Journal& journal) {
                 auto record = parse_json(line("2026-03-04T02:00:00.000Z", "set", "due", "r", 2));
                 ASSERT_TRUE(append_journal_record(journal, *record).has_value());
               }).has_value());
  EXPECT_FALSE(fresh_fold([&](Journal&) {
                 std::ofstream other(folder() / "2026-03-04.jsonl",
                                     std::ios::app | std::ios::binary);
                 other << line("2026-03-04T03:00:00.000Z", "set", "due", "r", 3);
               }).has_value());
  write_file(journal_index_path(vault.path()), R"({"through": null, "values": {}})");
  EXPECT_FALSE(fresh_fold([](Journal&) {}).has_value());
  fs::remove(journal_index_path(vault.path()));
  EXPECT_TRUE(fresh_fold([](Journal&) {}).has_value());
  write_journal();  // records out of order
  EXPECT_FALSE(fresh_fold([](Journal&) {}).has_value());
}

// A journal the day table can answer for: an old file with a migration, damaged lines, an
// undated record and the counted run's records; ten January files of forty field sets each,
// whose newest sets cross files, with a set filed late under an early day and one that ties
// with the oldest of the newest two hundred; a February file holding a record of the recent
// days; two files of the recent days.
class DigestTable : public Digest {
 protected:
  static constexpr std::string_view kRun = "run-old";
  fs::path day(std::string_view date) const { return folder() / fmt::format("{}.jsonl", date); }
  fs::path table() const { return vault / "state/.journal-days"; }

  void write_days() {
    std::string old;
    old += line("2025-12-01T08:00:00.000Z", "set", "title", std::string(kRun), 1);
    old += "nonsense\r\n";
    old += "{\"seq\": \"x\", \"ts\": \"2025-12-01T09:00:00.000Z\"}\r\n";
    old += line("2025-12-01T10:00:00.000Z", "create", "", "run-mig", 2, "system:migration");
    old += line("1999-1-1", "set", "due", std::string(kRun), 3);
    old += line("2025-12-01T11:00:00.000Z", "set", "due", std::string(kRun), 4);
    write_file(day("2025-12-01"), old);
    for (int d = 1; d <= 10; ++d) {
      std::string text;
      for (int m = 0; m < 40; ++m) {
        text += line(fmt::format("2026-01-{:02}T10:{:02}:00.000Z", d, m), "set", "status",
                     "run-jan", m);
      }
      if (d == 2) text += line("2026-01-10T23:00:00.000Z", "set", "due", "run-jan", 99);
      // The same record order as the 200th newest set (2026-01-06, seq 4), read earlier.
      if (d == 3) text += line("2026-01-06T10:04:00.000Z", "set", "title", "run-jan", 4);
      write_file(day(fmt::format("2026-01-{:02}", d)), text);
    }
    write_file(day("2026-02-01"), line("2026-02-01T09:00:00.000Z", "set", "due", "run-feb", 1) +
                                      line("2026-03-02T10:00:00.000Z", "set", "due", "run-feb", 2));
    write_file(day("2026-03-01"), line("2026-03-01T09:00:00.000Z", "set", "status", "r", 1));
    write_file(day("2026-03-04"),
               line("2026-03-04T01:00:00.000Z", "create", "", std::string(kRun), 2));
  }

  // Reads the digest as a fresh process would and checks it against the full list; the day
  // files it opened, sorted.
  std::vector<std::string> read_and_check() {
    Journal journal = journal_open(vault.path());
    journal.counted_run_id = std::string(kRun);
    std::vector<std::string> opened;
    const JournalDigest d = read_journal_digest(journal, &opened);
    expect_full_list_digest(d, folder(), std::string(kRun));
    std::sort(opened.begin(), opened.end());
    return opened;
  }

  // As if the table had been written a while after every file's last change.
  void settle_table() {
    fs::last_write_time(table(), fs::file_time_type::clock::now() + std::chrono::seconds(5));
  }
};

std::vector<std::string> day_files(std::initializer_list<std::string_view> dates) {
  std::vector<std::string> names;
  for (auto date : dates) names.push_back(fmt::format("{}.jsonl", date));
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(DigestTable, ReadsOnlyWhatTheTableCannotAnswerAndEqualsAFullRead) {
  const std::vector<std::string> all =
      day_files({"2025-12-01", "2026-01-01", "2026-01-02", "2026-01-03", "2026-01-04", "2026-01-05",
                 "2026-01-06", "2026-01-07", "2026-01-08", "2026-01-09", "2026-01-10", "2026-02-01",
                 "2026-03-01", "2026-03-04"});
  // Files with recent records, then those that hold or could hold the newest field sets.
  const std::vector<std::string> steady =
      day_files({"2026-02-01", "2026-03-01", "2026-03-04", "2026-01-02", "2026-01-10", "2026-01-09",
                 "2026-01-08", "2026-01-07", "2026-01-06", "2026-01-03"});
  const auto with = [](std::vector<std::string> names, std::string_view date) {
    names.push_back(fmt::format("{}.jsonl", date));
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto replace_with = [&](std::string_view date, const std::string& text) {
    write_file(folder() / "new.tmp", text);
    fs::rename(folder() / "new.tmp", day(date));
  };
  struct Case {
    std::string name;
    std::function<void()> change;
    std::vector<std::string> opened;
  };
  const std::vector<Case> cases = {
      {"nothing changed", [] {}, steady},
      {"changed in place, same size",
       [&] {
         std::string text = read_file(day("2025-12-01"));
         text.replace(text.rfind("run-old"), 7, "run-olx");
         testing::rewrite_restamped(day("2025-12-01"), text);
       },
       with(steady, "2025-12-01")},
      {"replaced by a file with a damaged line",
       [&] { replace_with("2026-01-04", read_file(day("2026-01-04")) + "oops\r\n"); },
       with(steady, "2026-01-04")},
      // The newest sets now reach into 2026-01-05, and the tie with the 200th is above it.
      {"deleted", [&] { fs::remove(day("2026-01-08")); },
       day_files({"2026-02-01", "2026-03-01", "2026-03-04", "2026-01-02", "2026-01-10",
                  "2026-01-09", "2026-01-07", "2026-01-06", "2026-01-05", "2026-01-03"})},
      // One newer set: the tie now sorts strictly below the 200th newest.
      {"added",
       [&] {
         write_file(day("2026-01-20"),
                    line("2026-01-20T00:00:00.000Z", "set", "due", std::string(kRun), 1));
       },
       day_files({"2026-02-01", "2026-03-01", "2026-03-04", "2026-01-20", "2026-01-02",
                  "2026-01-10", "2026-01-09", "2026-01-08", "2026-01-07", "2026-01-06"})},
      // A copied vault: every file is new to the table, and holds the bytes it summed up but
      // for one changed at the same size. Only that one is parsed.
      {"copied",
       [&] {
         std::vector<fs::path> files;
         for (const auto& entry : fs::directory_iterator(folder())) files.push_back(entry.path());
         for (const fs::path& file : files) {
           const std::string date = file.stem().string();
           std::string text = read_file(file);
           if (date == "2026-01-04") text.replace(text.rfind("run-jan"), 7, "run-jaN");
           replace_with(date, text);
         }
       },
       with(steady, "2026-01-04")},
      {"table deleted", [&] { fs::remove(table()); }, all},
      {"table cut short",
       [&] {
         const std::string text = read_file(table());
         write_file(table(), text.substr(0, text.size() / 2));
       },
       all},
      {"table changed by a byte",
       [&] {
         std::string text = read_file(table());
         text[text.find("run-old")] = 'R';
         write_file(table(), text);
       },
       all},
      {"table of another format",
       [&] {
         std::string text = read_file(table());
         write_file(table(), "brisol journal days 0" + text.substr(text.find('\n')));
       },
       all},
      {"table is a folder",
       [&] {
         fs::remove(table());
         fs::create_directories(table());
       },
       all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(vault / "state");
    write_days();
    EXPECT_EQ(read_and_check(), all);  // no table yet
    const std::string written = read_file(table());
    ASSERT_NE(written.find("2025-12-01.jsonl"), std::string::npos);
    // Files with recent records are read on every run: the table leaves them out.
    EXPECT_EQ(written.find("2026-03-01.jsonl"), std::string::npos);
    EXPECT_EQ(written.find("2026-02-01.jsonl"), std::string::npos);
    settle_table();
    c.change();
    const auto before =
        fs::is_regular_file(table()) ? fs::last_write_time(table()) : fs::file_time_type();
    EXPECT_EQ(read_and_check(), c.opened);
    if (c.name == "table is a folder") {
      EXPECT_TRUE(fs::is_directory(table()));  // left as it is; every run reads the files
    } else if (c.name == "nothing changed") {
      EXPECT_EQ(read_file(table()), written);
      EXPECT_EQ(fs::last_write_time(table()), before);  // not written again
    } else if (c.name.starts_with("table")) {
      EXPECT_EQ(read_file(table()), written);  // made again, the same
    } else {
      EXPECT_NE(read_file(table()), written);
    }
  }
}

// A day file changed so soon after the table was written that its stamps may not tell the two
// versions apart is read again. Here the table is made to hold the changed file's own stamps
// with what the file held before, as a change within one tick of the file system's clock would
// leave it.
TEST_F(DigestTable, AChangeWithinTheGranularityOfTheTableWriteIsRead) {
  write_days();
  (void)read_and_check();
  const fs::path old = day("2025-12-01");
  std::string text = read_file(old);
  text.replace(text.rfind("run-old"), 7, "run-olx");  // one record less of the counted run
  write_file(old, text);
  const auto looked = platform::regular_file_stamps(old);
  ASSERT_TRUE(looked.is_there());
  const auto now = &looked.value();
  std::string rows;
  for (const std::string& row : lines_of(read_file(table()))) {
    if (row.empty() || row.starts_with("end\t")) continue;
    // name, device, inode, size, modified, changed, then what the file held
    rows +=
        (row.starts_with("2025-12-01.jsonl\t") ? testing::restamped_row(row, *now) : row) + "\n";
  }
  const std::size_t count = static_cast<std::size_t>(std::count(rows.begin(), rows.end(), '\n'));
  const std::string forged = fmt::format("{}end\t{}\t{}\n", rows, count - 1, sha256_hex(rows));
  const auto written_at = [&](std::int64_t ns) {
    write_file(table(), forged);
    fs::last_write_time(table(), std::chrono::file_clock::from_sys(
                                     std::chrono::sys_time(std::chrono::nanoseconds(ns))));
  };

  written_at(now->changed_ns);  // in the same tick as the change
  auto opened = read_and_check();
  EXPECT_NE(std::find(opened.begin(), opened.end(), "2025-12-01.jsonl"), opened.end());
  EXPECT_NE(read_file(table()), forged);  // made again from what the file holds

  // Written well after the change, the same row is trusted and the file is not read: the
  // stamps are all the table goes by.
  written_at(now->changed_ns + 2 * platform::kFileTimeGranularityNs);
  Journal journal = journal_open(vault.path());
  journal.counted_run_id = std::string(kRun);
  opened.clear();
  const JournalDigest d = read_journal_digest(journal, &opened);
  EXPECT_EQ(std::find(opened.begin(), opened.end(), "2025-12-01.jsonl"), opened.end());
  EXPECT_EQ(d.run_records, 4);  // as the file was: three in the old file, one today
}

// A digest that missed a day file carries its gap, made from the files or from a full list
// alike: no fold of a read in part is handed out, the missed file may hold the migration, and
// the handle names the file from then on. Invalidated, it is read again, and once the file reads
// the digest is whole.
TEST_F(Digest, ADayFileThatCannotBeReadIsItsGapUntilItReads) {
  const fs::path missed = folder() / "2026-03-03.jsonl";
  const std::string missed_line = line("2026-03-03T10:00:00.000Z", "set", "due", "run-a", 2);
  for (const bool from_list : {false, true}) {
    SCOPED_TRACE(from_list ? "from the full list" : "from the files");
    fs::remove_all(folder());
    fs::remove(vault / "state/.journal-days");
    write_file(folder() / "2026-03-01.jsonl",
               line("2026-03-01T10:00:00.000Z", "set", "due", "run-a", 1));
    // A folder under a day file's name: listed, opened, and unreadable, as a failing disk is.
    fs::create_directories(missed);
    Journal journal = journal_open(vault.path());
    if (from_list) (void)load_journal_records(journal);
    const JournalDigest& d = journal_digest(journal);
    ASSERT_EQ(d.gaps.size(), 1u);
    EXPECT_EQ(d.gaps[0].file, "state/journal/2026-03-03.jsonl");
    EXPECT_TRUE(d.has_migration);
    EXPECT_FALSE(take_journal_fold(journal));
    EXPECT_EQ(journal.warnings, std::vector<std::string>{journal_gap_warning(d.gaps[0])});
    EXPECT_EQ(journal.unread, d.gaps);
    const JournalGap gap = d.gaps[0];

    fs::remove(missed);
    write_file(missed, missed_line);
    invalidate_journal_cache(journal);
    const JournalDigest& whole = journal_digest(journal);
    EXPECT_TRUE(whole.gaps.empty());
    EXPECT_EQ(whole.recent_sets.size(), 2u);
    EXPECT_FALSE(whole.has_migration);
    EXPECT_EQ(journal.unread, std::vector<JournalGap>{gap});
  }
}

}  // namespace
}  // namespace brisol::journal
