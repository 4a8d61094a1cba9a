// A journal day file -> read_journal_files: every line is a record or one warning, never a
// crash; every record returned is an object with a text ts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "store/journal_reader.hpp"

using namespace brisol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto folder = fuzz::scratch_dir() / "journal";
  fuzz::write_bytes(folder / "2026-03-01.jsonl", input);
  std::vector<std::string> warnings;
  JournalRecords records = read_journal_files(folder, warnings);
  std::size_t lines = 0;
  for (char c : input) lines += (c == '\n' || c == '\r') ? 1 : 0;
  fuzz::check(records.size() + warnings.size() <= lines + 1, "more results than lines");
  for (const auto& record : records) {
    fuzz::check(record.is_object() && journal_record_ts(record).has_value(),
                "a record without a text ts");
  }
  (void)fold_journal_by_field(records);
  std::vector<std::string> since_warnings;
  (void)read_journal_files(folder, since_warnings, std::string_view("2026-03-01T12:00:00Z"));
  return 0;
}
