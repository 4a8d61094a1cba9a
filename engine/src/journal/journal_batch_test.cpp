#include "journal/journal_batch.hpp"

#include <gtest/gtest.h>

#include "journal/journal_entry.hpp"
#include "journal/journal_reader.hpp"
#include "support/journal_lines.hpp"
#include "support/support.hpp"

namespace brisol::journal {
// Named, not anonymous: its helpers share their names with those of tests compiled beside it.
namespace journal_batch {

using testing::read_file;
using testing::TempDir;

JsonValue record_at(std::string ts, std::int64_t seq) {
  JournalEntry e;
  e.ts = std::move(ts);
  e.device = "DESK-7";
  e.actor = "agent:ingest.blackboard";
  e.via = "cli";
  e.op = JournalOp::Create;
  e.id = "task_00000000" + std::to_string(10 + seq);
  e.path = "tasks/quiz.md";
  e.new_value = JsonValue::object();
  JsonValue record = build_journal_record(e);
  record["seq"] = seq;
  return record;
}

std::vector<std::string> batch_record_lines(const JournalRecords& records) {
  std::vector<std::string> lines;
  for (const JournalRecord& r : records) lines.emplace_back(r.line());
  return lines;
}

// A batch must leave the day files exactly as one append per record would: whole CR LF lines in
// order, split by day (a batch that runs past midnight), after a torn last line on a line of its
// own; and the journal's cached list must stay what a fresh read gives.
TEST(JournalBatch, LandsAsOneAppendPerRecordWould) {
  const std::vector<std::string> times = {"2025-03-01T23:59:59.998Z", "2025-03-01T23:59:59.999Z",
                                          "2025-03-02T00:00:00.000Z", "2025-03-02T00:00:00.001Z"};
  const std::string torn = R"({"ts": "2025-03-01T09:00:00.000Z", "op": "se)";
  TempDir one_by_one, batched;
  for (const TempDir* vault : {&one_by_one, &batched}) {
    testing::write_file(vault->path() / "state" / "journal" / "2025-03-01.jsonl", torn);
  }
  Journal single = journal_open(one_by_one.path());
  for (std::size_t i = 0; i < times.size(); ++i) {
    ASSERT_TRUE(append_journal_record(single, record_at(times[i], 100 + i)));
  }

  Journal journal = journal_open(batched.path());
  ASSERT_EQ(load_journal_records(journal).records->size(),
            0u);  // the cache is filled (the fragment)
  std::vector<JsonValue> records;
  for (std::size_t i = 0; i < times.size(); ++i) records.push_back(record_at(times[i], 100 + i));
  {
    JournalGroup group(journal);
    ASSERT_TRUE(append_journal_records(journal, records, nullptr));
    ASSERT_TRUE(group.commit());
  }
  for (const char* day : {"2025-03-01.jsonl", "2025-03-02.jsonl"}) {
    EXPECT_EQ(read_file(journal.folder / day), read_file(single.folder / day)) << day;
  }
  EXPECT_TRUE(read_file(journal.folder / "2025-03-01.jsonl").starts_with(torn + "\r\n{"));
  std::vector<std::string> warnings;
  const JournalRecords fresh = testing::read_journal_folder(journal.folder, warnings);
  ASSERT_EQ(fresh.size(), 4u);
  EXPECT_EQ(batch_record_lines(*load_journal_records(journal).records), batch_record_lines(fresh));
}

TEST(JournalBatch, RecordsGetRisingSeqAndARecordWithoutADateStopsTheBatchThere) {
  TempDir vault;
  Journal journal = journal_open(vault.path());
  std::vector<JsonValue> records = {record_at("2025-03-01T10:00:00.000Z", 0),
                                    record_at("2025-03-01T10:00:00.001Z", 0)};
  for (JsonValue& r : records) r.erase("seq");
  ASSERT_TRUE(append_journal_records(journal, records, nullptr));
  std::vector<std::string> warnings;
  JournalRecords fresh = testing::read_journal_folder(journal.folder, warnings);
  ASSERT_EQ(fresh.size(), 2u);
  const auto first = fresh[0].json()["seq"].get<std::int64_t>();
  EXPECT_EQ(fresh[1].json()["seq"].get<std::int64_t>(), first + 1);

  std::vector<JsonValue> with_bad = {record_at("2025-03-01T11:00:00.000Z", 7),
                                     record_at("03/01/2025", 8), record_at("2025-03-01T12:00Z", 9)};
  auto done = append_journal_records(journal, with_bad, nullptr);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "ledger record needs an ISO 'ts'");
  fresh = testing::read_journal_folder(journal.folder, warnings);
  ASSERT_EQ(fresh.size(), 3u);  // the record before the undated one only
  EXPECT_EQ(fresh[2].json()["seq"].get<std::int64_t>(), 7);
}

}  // namespace journal_batch
}  // namespace brisol::journal
