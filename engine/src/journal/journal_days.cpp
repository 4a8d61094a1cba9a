/*
 * Condenses a day file's records into one summary and turns lists of summaries into a sealed text
 * table and back. A summarizer is fed records one at a time and then finished; the writer puts
 * each summary on a tab-separated line, and parsing undoes that cell by cell. Writer and parser
 * share one cell order, so a change to either needs the other changed too. Parsing is all or
 * nothing: one bad row gives an empty table. Lookups then hand out a row by file name, judged by
 * the file's present stamps.
 */
#include "journal/journal_days.hpp"

#include <fmt/format.h>

#include <charconv>
#include <iterator>
#include <utility>

#include "journal/table_cells.hpp"
#include "text/canonical_json.hpp"
#include "vault/table_seal.hpp"

namespace brisol::journal {

namespace fs = std::filesystem;

namespace {

using Text = JournalRecord::Text;

// Parsing compares this whole line, number included. A new cell layout needs a new number here, or
// rows of the old layout would be read as the new one.
constexpr std::string_view kHeader = "brisol journal days 2\n";

std::optional<JournalDaySummary> parse_row(std::string_view line) {
  RowCells cells(line);
  JournalDaySummary row;
  auto file = take_day_file_cells(cells);
  const auto migration = cells.flag();
  auto greatest = cells.optional_text();
  auto set_ts = cells.optional_text();
  // Two optionals are nested here: the outer one says whether the cell was well formed, the inner
  // one whether it held a value. "-" passes this check as no value, "=" as an empty text, while a
  // bare "2026" is refused.
  if (!file || !migration || !greatest || !set_ts) return std::nullopt;
  row.name = std::move(file->name);
  row.stamps = file->stamps;
  row.content = std::move(file->content);
  row.has_migration = *migration;
  row.greatest_ts = std::move(*greatest);
  // The device and seq cells exist only after a set ts. With "-" there, the next cell is already
  // the warning count.
  if (*set_ts) {
    auto set_device = cells.text();
    const auto seq = cells.number<std::int64_t>();
    if (!set_device || !seq) return std::nullopt;
    row.greatest_set = JournalSetKey{std::move(**set_ts), std::move(*set_device), *seq};
  }
  auto warnings = cells.texts();
  if (!warnings) return std::nullopt;
  row.warnings = std::move(*warnings);
  // Read back as records later: a line that would not give an undated record is not ours.
  auto undated = cells.texts([](const std::vector<std::string>&, const std::string& kept) {
    const auto record = JournalRecord::from_line(kept);
    return record && !journal_ts_dated(record->ts());
  });
  if (!undated) return std::nullopt;
  row.undated = std::move(*undated);
  const auto runs = cells.number<std::size_t>();
  if (!runs) return std::nullopt;
  for (std::size_t i = 0; i < *runs; ++i) {
    auto run = cells.text();
    const auto count = cells.number<std::int64_t>();
    // The summarizer makes a run's entry by counting a record, so zero cannot occur; a run named
    // twice fails the emplace.
    if (!run || !count || *count <= 0 || !row.run_records.emplace(std::move(*run), *count).second) {
      return std::nullopt;
    }
  }
  if (!cells.at_end()) return std::nullopt;
  // A file without records has nothing but warnings.
  if (!row.greatest_ts &&
      (row.has_migration || row.greatest_set || !row.undated.empty() || !row.run_records.empty())) {
    return std::nullopt;
  }
  return row;
}

}  // namespace

// Leaves the reader just past the content cell, where the caller goes on with its own cells.
std::optional<DayFileCells> take_day_file_cells(RowCells& cells) {
  auto name = cells.text();
  const auto device = cells.number<std::uint64_t>();
  const auto inode = cells.number<std::uint64_t>();
  const auto size = cells.number<std::uint64_t>();
  const auto modified = cells.number<std::int64_t>();
  const auto changed = cells.number<std::int64_t>();
  const auto content = cells.raw();
  if (!name || name->empty() || !device || !inode || !size || !modified || !changed || !content) {
    return std::nullopt;
  }
  // Empty means the digest is not known; otherwise it must be 64 lowercase hex digits, so "G" or
  // "A" is refused.
  if (!content->empty() && (content->size() != 64 ||
                            content->find_first_not_of("0123456789abcdef") != std::string::npos)) {
    return std::nullopt;
  }
  return DayFileCells{
      std::move(*name),
      platform::FileStamps{platform::FileIdentity{*device, *inode}, *size, *modified, *changed},
      std::string(*content)};
}

// The content goes out unescaped, unlike the name, and is read back raw: it must be empty or hex,
// as a tab in it would shift the cells after it.
void put_day_file_cells(std::string& out, std::string_view name, const platform::FileStamps& stamps,
                        std::string_view content) {
  put_cell(out, name);
  // Thousands of rows a run: the numbers are written without a format string.
  const auto number = [&out](auto value) {
    const fmt::format_int digits(value);
    out += '\t';
    out.append(digits.data(), digits.size());
  };
  number(stamps.identity.device);
  number(stamps.identity.inode);
  number(stamps.size);
  number(stamps.modified_ns);
  number(stamps.changed_ns);
  out += '\t';
  out += content;
}

// Checks the shape, not the calendar: "2026-99-99" passes, while "1999-1-01" fails at index 6,
// where a digit is due.
bool journal_ts_dated(std::string_view ts) {
  if (ts.size() < 10) return false;
  for (std::size_t i = 0; i < 10; ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? ts[i] != '-' : (ts[i] < '0' || ts[i] > '9')) return false;
  }
  return true;
}

bool is_journal_field_set(const JournalRecord& record) {
  if (!record.op_is(JournalOp::Set)) return false;
  const auto field = record.text(Text::Field);
  return field && !field->empty();
}

bool is_migration_create(const JournalRecord& record) {
  return record.op_is(JournalOp::Create) &&
         record.text(Text::Actor).value_or("").starts_with("system:migration");
}

void JournalDaySummarizer::take(const JournalRecord& record) {
  const std::string_view ts = record.ts();
  // The first record sets this even when its ts is empty, so no value means no record was taken.
  // The row parser relies on that.
  if (!summary_.greatest_ts || ts > *summary_.greatest_ts) summary_.greatest_ts = std::string(ts);
  if (is_migration_create(record)) summary_.has_migration = true;
  if (is_journal_field_set(record)) {
    const JournalOrderKey key = journal_order_key(record);
    // The comparison is strict, so of equal keys the first one taken stays.
    if (!summary_.greatest_set || journal_order_less(summary_.greatest_set->view(), key)) {
      summary_.greatest_set = JournalSetKey{std::string(key.ts), std::string(key.device), key.seq};
    }
  }
  if (!journal_ts_dated(ts)) summary_.undated.emplace_back(record.line());
  if (const auto run = record.text(Text::RunId)) ++summary_.run_records[std::string(*run)];
}

// Moves the gathered summary out, so a summarizer serves one file. The content digest is left
// empty for the caller to fill in.
JournalDaySummary JournalDaySummarizer::finish(std::string name, const platform::FileStamps& stamps,
                                               std::vector<std::string> warnings) {
  summary_.name = std::move(name);
  summary_.stamps = stamps;
  summary_.warnings = std::move(warnings);
  return std::move(summary_);
}

JournalDayTable JournalDayTable::parse(std::string_view bytes, std::int64_t written_ns) {
  // The closing line counts the rows and proves every byte before it: a table cut short or
  // changed by hand is not taken for a smaller or different one.
  const auto sealed = vault::open_sealed_table(bytes);
  if (!sealed || !sealed->body.starts_with(kHeader)) return {};
  JournalDayTable table;
  std::string_view rows = sealed->body.substr(kHeader.size());
  while (!rows.empty()) {
    // Were a last row to lack its line end, eol + 1 would wrap to 0, the same row would come round
    // again, and the emplace below would refuse it as a duplicate.
    const std::size_t eol = rows.find('\n');
    auto row = parse_row(rows.substr(0, eol));
    rows.remove_prefix(eol + 1);
    if (!row) return {};
    // Copied, not moved, because the row keeps its name beside the map's key.
    std::string name = row->name;
    if (!table.rows_.emplace(std::move(name), std::move(*row)).second) return {};
  }
  if (table.rows_.size() != sealed->count) return {};
  table.written_ns_ = written_ns;
  return table;
}

// The table's write time plays no part here, and a row without a digest has nothing to be proven
// by. The pointer is into this table and lives no longer than it.
const JournalDaySummary* JournalDayTable::provable(std::string_view name,
                                                   const platform::FileStamps& stamps) const {
  const auto found = rows_.find(std::string(name));
  if (found == rows_.end() ||
      !vault::RowTrust::provable(found->second.stamps, !found->second.content.empty(), stamps)) {
    return nullptr;
  }
  return &found->second;
}

const JournalDaySummary* JournalDayTable::trusted(std::string_view name,
                                                  const platform::FileStamps& stamps,
                                                  vault::RowTrust* trust) const {
  const auto found = rows_.find(std::string(name));
  // Stands in when the caller passes no trust, so what is noted about a row too close to the write
  // is dropped on return.
  vault::RowTrust unheeded;
  if (found == rows_.end() ||
      !(trust ? *trust : unheeded).trusts(found->second.stamps, stamps, written_ns_)) {
    return nullptr;
  }
  return &found->second;
}

// Equal summaries in equal order must give equal bytes, since the saver compares this text with
// the file it read to decide whether to write. Runs come from an ordered map, which keeps their
// order steady.
std::string journal_day_table_text(const std::vector<JournalDaySummary>& rows) {
  std::string text(kHeader);
  for (const JournalDaySummary& row : rows) {
    put_day_file_cells(text, row.name, row.stamps, row.content);
    fmt::format_to(std::back_inserter(text), "\t{}\t", row.has_migration ? 1 : 0);
    put_optional(text, row.greatest_ts);
    text += '\t';
    put_optional(text, row.greatest_set ? std::optional(row.greatest_set->ts) : std::nullopt);
    if (row.greatest_set) {
      text += '\t';
      put_cell(text, row.greatest_set->device);
      fmt::format_to(std::back_inserter(text), "\t{}", row.greatest_set->seq);
    }
    fmt::format_to(std::back_inserter(text), "\t{}", row.warnings.size());
    for (const std::string& warning : row.warnings) {
      text += '\t';
      put_cell(text, warning);
    }
    fmt::format_to(std::back_inserter(text), "\t{}", row.undated.size());
    for (const std::string& line : row.undated) {
      text += '\t';
      put_cell(text, line);
    }
    fmt::format_to(std::back_inserter(text), "\t{}", row.run_records.size());
    for (const auto& [run, count] : row.run_records) {
      text += '\t';
      put_cell(text, run);
      fmt::format_to(std::back_inserter(text), "\t{}", count);
    }
    text += '\n';
  }
  // Must come last: the closing line covers all the text before it, header included.
  text += vault::table_end_line(text, rows.size());
  return text;
}

fs::path journal_day_table_path(const fs::path& vault_root) {
  return vault_root / "state" / ".journal-days";
}

}  // namespace brisol::journal
