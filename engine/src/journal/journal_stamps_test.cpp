#include "journal/journal_stamps.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "journal/journal_reader.hpp"
#include "support/journal_lines.hpp"
#include "support/support.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"

namespace brisol::journal {
namespace {

using testing::TempDir;

std::string record_line(const std::string& ts, int seq) {
  return canonical_json(JsonValue{{"ts", ts}, {"device", "d"}, {"seq", seq}, {"op", "set"}}) +
         "\r\n";
}

void append_raw(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << text;
}

TEST(JournalStamps, InvalidatedListIsKeptOnlyWhileNoOtherWriterTouchedTheFiles) {
  TempDir vault;
  Journal journal = journal_open(vault.path());
  const auto day = journal.folder / "2025-03-01.jsonl";
  std::filesystem::create_directories(journal.folder);
  append_raw(day, record_line("2025-03-01T10:00:00.000Z", 1) + "nonsense\r\n");

  auto first = load_journal_records(journal).records;
  ASSERT_EQ(first->size(), 1u);
  const auto warnings = journal.warnings;
  ASSERT_EQ(warnings.size(), 1u);

  // Own appends keep the list; a since-read replaces the warnings, a kept list restores them.
  JsonValue own = *parse_json(record_line("2025-03-01T11:00:00.000Z", 9));
  ASSERT_TRUE(append_journal_record(journal, own).has_value());
  load_journal_records(journal, "2025-03-01T10:30").records;
  invalidate_journal_cache(journal);
  auto kept = load_journal_records(journal).records;
  EXPECT_EQ(kept->size(), 2u);
  EXPECT_EQ(journal.warnings, warnings);
  std::vector<std::string> fresh_warnings;
  EXPECT_EQ(testing::read_journal_folder(journal.folder, fresh_warnings).size(), kept->size());

  // A line another process appends to the same day file shows after the next invalidation.
  append_raw(day, record_line("2025-03-01T12:00:00.000Z", 1));
  EXPECT_EQ(load_journal_records(journal).records->size(), 2u);
  invalidate_journal_cache(journal);
  EXPECT_EQ(load_journal_records(journal).records->size(), 3u);

  // Another process's line followed by an own append: the own append cannot hide it.
  invalidate_journal_cache(journal);
  load_journal_records(journal).records;
  append_raw(day, record_line("2025-03-01T13:00:00.000Z", 1));
  ASSERT_TRUE(
      append_journal_record(journal, *parse_json(record_line("2025-03-01T14:00:00.000Z", 10)))
          .has_value());
  invalidate_journal_cache(journal);
  EXPECT_EQ(load_journal_records(journal).records->size(), 5u);
}

}  // namespace
}  // namespace brisol::journal
