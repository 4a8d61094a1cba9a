// A journal day file -> the journal's reader (load_journal_records): every line is a record or one
// warning, never a crash; every record returned is an object with a text ts. Each line's record (or
// verdict) from the fast line reader equals the one the JSON tree gives.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "journal/journal_reader.hpp"
#include "text/json_value.hpp"

using namespace brisol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto folder = fuzz::scratch_dir() / "journal";
  fuzz::write_bytes(folder / "2026-03-01.jsonl", input);
  journal::Journal journal = journal::journal_open(folder.parent_path(), folder);
  const journal::JournalRead read = journal::load_journal_records(journal);
  fuzz::check(!read.gap, "a day file that was written could not be read");
  const journal::JournalRecords& records = *read.records;
  const std::vector<std::string>& warnings = journal.warnings;
  std::size_t lines = 0;
  for (char c : input) lines += (c == '\n' || c == '\r') ? 1 : 0;
  fuzz::check(records.size() + warnings.size() <= lines + 1, "more results than lines");
  for (const auto& record : records) {
    fuzz::check(record.json().is_object() && journal::journal_record_ts(record).has_value(),
                "a record without a text ts");
  }
  std::size_t pos = 0;
  while (pos <= input.size()) {
    std::size_t end = input.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view line = input.substr(pos, end - pos);
    pos = end + 1;
    const auto fast = journal::JournalRecord::from_line(line);
    const auto tree = journal::JournalRecord::from_line_by_tree(line);
    fuzz::check(fast.has_value() == tree.has_value(), "fast and tree readers disagree");
    if (fast && tree) {
      fuzz::check(*fast == *tree, "fast and tree records differ");
    } else if (!fast && !tree) {
      fuzz::check(
          fast.error().kind == tree.error().kind && fast.error().message == tree.error().message,
          "fast and tree verdicts differ");
    }
  }
  (void)journal::fold_journal_by_field(records);
  (void)journal::load_journal_records(journal, std::string_view("2026-03-01T12:00:00Z"));
  return 0;
}
