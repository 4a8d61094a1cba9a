/*
 * Checks the journal digest against one worked out separately from the full list of records. The
 * fixture fixes the clock and writes day files into a temporary vault; the helper reads them
 * again, derives the expected lists and facts with plain loops, and compares. The first test
 * covers building by streaming and from a loaded list, the second covers appends and invalidation.
 */
#include "store/journal_digest.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/platform.hpp"
#include "store/canonical_json.hpp"
#include "store/journal_reader.hpp"
#include "support/fake_platform.hpp"
#include "support/support.hpp"

namespace brisol::inline store {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// `new` carries the same number as `seq`, so records alike in every other member still differ when
// their lines are compared.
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
void expect_digest_of_full_list(Journal& journal, const std::string& run_id) {
  std::vector<std::string> warnings;
  const JournalRecords all = read_journal_files(journal.folder, warnings);
  const JournalDigest& d = journal_digest(journal);
  EXPECT_EQ(d.warnings, warnings);
  EXPECT_EQ(journal.warnings, warnings);
  JournalRecords sets, recent;
  std::optional<std::string> greatest;
  bool migration = false;
  std::int64_t of_run = 0;
  for (const auto& r : all) {
    if (r.text_is(JournalRecord::Text::Op, "set") &&
        !r.text(JournalRecord::Text::Field).value_or("").empty())
      sets.push_back(r);
    // Simpler than the digest's own date check but enough here: the timestamps written by these
    // tests either begin with `20` or are not dates.
    if (r.ts() >= d.since || !r.ts().starts_with("20")) recent.push_back(r);
    if (!greatest || r.ts() > *greatest) greatest = std::string(r.ts());
    migration |= r.text_is(JournalRecord::Text::Op, "create") &&
                 r.text(JournalRecord::Text::Actor).value_or("").starts_with("system:migration");
    of_run += r.text_is(JournalRecord::Text::RunId, run_id) ? 1 : 0;
  }
  // The full list is in record order, so dropping from the front leaves the newest sets, as
  // keep_newest_sets does.
  if (sets.size() > kDigestRecentSets) sets.erase(sets.begin(), sets.end() - kDigestRecentSets);
  EXPECT_EQ(lines_of(d.recent_sets), lines_of(sets));
  EXPECT_EQ(lines_of(d.recent), lines_of(recent));
  EXPECT_EQ(d.greatest_ts, greatest);
  EXPECT_EQ(d.has_migration, migration);
  EXPECT_EQ(d.run_records, of_run);
}

class Digest : public ::testing::Test {
 protected:
  // With today at 4 March 2026, a digest's `since` comes out as 2026-03-01.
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
      // Times run backwards from 23:59 to 19:00, so read order is the reverse of record order.
      // Every third record is a create and every fifth has an empty field, which leaves 160 of the
      // 300 as field sets.
      old_day += line(fmt::format("2026-01-01T{:02}:{:02}:00.000Z", 23 - i / 60, 59 - i % 60),
                      i % 3 == 0 ? "create" : "set", i % 5 == 0 ? "" : "status", "run-a", i);
    }
    old_day += "nonsense\r\n";
    old_day += line("2026-01-01T00:00:00.000Z", "create", "", "run-b", 1, "system:migration");
    // A record filed under an old day that sorts after every other one.
    late_day += line("2026-03-05T00:00:00.000Z", "set", "due", "run-b", 7);
    late_day += line("2026-03-02T10:00:00.000Z", "set", "due", "run-b", 8);
    // `n` is above the digits in byte order, so this text, not a date, ends up as greatest_ts.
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
  (void)load_journal_records(with_list);
  expect_digest_of_full_list(with_list, "run-b");
}

TEST_F(Digest, OwnAppendsKeepItCurrentAndOtherWritersAreSeen) {
  write_journal();
  Journal journal = journal_open(vault.path());
  // No record in the files carries `run-c`, so the count starts at 0. The digest must exist before
  // the appends: add_to_journal_digest does nothing without one.
  journal.counted_run_id = "run-c";
  (void)journal_digest(journal);
  // The 12:00 record is older than the sets in the files, which start at 19:00, so a full list
  // takes it at the front and drops it at once. The last record has an empty field: it is recent
  // but no field set.
  for (const auto& [ts, field] : std::initializer_list<std::pair<const char*, const char*>>{
           {"2026-03-04T02:00:00.000Z", "due"},    // newest
           {"2026-01-01T12:00:00.000Z", "title"},  // sorts among the old sets
           {"2026-03-03T00:00:00.000Z", ""}}) {
    auto record = parse_json(line(ts, "set", field, "run-c", 50));
    ASSERT_TRUE(append_journal_record(journal, *record).has_value());
  }
  const JournalDigest* kept = &journal_digest(journal);
  invalidate_journal_cache(journal);
  EXPECT_EQ(&journal_digest(journal), kept);  // only own appends: not read again
  expect_digest_of_full_list(journal, "run-c");
  EXPECT_EQ(journal_digest(journal).run_records, 3);

  // Another writer's line is seen after an invalidation.
  {
    // Binary mode keeps the CR LF as written, and the inner block closes the stream so that the
    // line is in the file before the journal looks again.
    std::ofstream other(folder() / "2026-03-04.jsonl", std::ios::app | std::ios::binary);
    other << line("2026-03-04T03:00:00.000Z", "set", "due", "run-c", 60);
  }
  invalidate_journal_cache(journal);
  expect_digest_of_full_list(journal, "run-c");
  EXPECT_EQ(journal_digest(journal).run_records, 4);
}

}  // namespace
}  // namespace brisol::inline store
