// The journal day table, state/.journal-days: per day file of the journal, the file's identity
// and change stamps with what the rank run's digest needs of its records (its warnings, whether
// it holds a migration create, its greatest ts, its newest field set, its undated records and
// how many records each run wrote). A day file whose stamps have not moved since need not be
// read to build the digest; one whose stamps moved but whose bytes are those summed up (a copied
// vault's) is read only to prove it, and not parsed. Like the note table it is derived: safe to
// delete, and a missing or damaged table only means the day files are read once more and the table
// written anew.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "journal/journal.hpp"
#include "journal/journal_order.hpp"
#include "journal/table_cells.hpp"
#include "platform/file_read.hpp"
#include "vault/row_trust.hpp"

namespace brisol::journal {

// Whether the ts begins with a YYYY-MM-DD date. Records without one always count among a run's
// recent records, whatever their text.
bool journal_ts_dated(std::string_view ts);

// A `set` record that names a field.
bool is_journal_field_set(const JournalRecord& record);

// A create by an actor "system:migration...".
bool is_migration_create(const JournalRecord& record);

// The cells every row of the journal's derived tables begins with: the day file's name, its
// stamps, and the SHA-256 (hex) of the bytes the row was made from (empty when not known).
struct DayFileCells {
  std::string name;
  platform::FileStamps stamps;
  std::string content;
};
// Taken from the front of a row; none when any of them is missing or malformed.
std::optional<DayFileCells> take_day_file_cells(RowCells& cells);
// Written without a tab after them.
void put_day_file_cells(std::string& out, std::string_view name, const platform::FileStamps& stamps,
                        std::string_view content);

// A record-order key that owns its texts.
struct JournalSetKey {
  std::string ts;
  std::string device;
  std::int64_t seq = 0;
  JournalOrderKey view() const { return {ts, device, seq}; }
  friend bool operator==(const JournalSetKey&, const JournalSetKey&) = default;
};

// What the digest needs of one day file.
struct JournalDaySummary {
  std::string name;  // the file name
  platform::FileStamps stamps;
  std::vector<std::string> warnings;  // as a read of the file adds them, in order
  bool has_migration = false;
  std::optional<std::string> greatest_ts;
  std::optional<JournalSetKey> greatest_set;        // of its field sets, in record order
  std::vector<std::string> undated;                 // lines of its records whose ts has no date
  std::map<std::string, std::int64_t> run_records;  // by `run_id` text
  // The SHA-256 (hex) of the bytes summed up; empty when not known. The summary follows from
  // the file's name and those bytes alone.
  std::string content;
  friend bool operator==(const JournalDaySummary&, const JournalDaySummary&) = default;
};

// Gathers a day file's summary from its records in line order.
class JournalDaySummarizer {
 public:
  void take(const JournalRecord& record);
  JournalDaySummary finish(std::string name, const platform::FileStamps& stamps,
                           std::vector<std::string> warnings);

 private:
  JournalDaySummary summary_;
};

// A table as read from its file.
class JournalDayTable {
 public:
  // The table held in `bytes`, written at `written_ns` (the file's modification time); an empty
  // table when the text is damaged, cut short or of another format in any way.
  static JournalDayTable parse(std::string_view bytes, std::int64_t written_ns);
  // The summary kept for the day file `name` when its row is trusted (vault/row_trust.hpp) for a
  // file with `stamps`; a row kept out by its closeness to the table's write is noted in `trust`
  // when given.
  const JournalDaySummary* trusted(std::string_view name, const platform::FileStamps& stamps,
                                   vault::RowTrust* trust = nullptr) const;
  // The summary kept for the day file `name` when its row may be proven by the file's bytes: the
  // caller reads the bytes the file holds now and compares their digest with its `content`
  // before the summary may stand for them.
  const JournalDaySummary* provable(std::string_view name,
                                    const platform::FileStamps& stamps) const;
  bool empty() const { return rows_.empty(); }

 private:
  std::unordered_map<std::string, JournalDaySummary> rows_;
  std::int64_t written_ns_ = 0;
};

// The table file's text for these summaries, in the order given.
std::string journal_day_table_text(const std::vector<JournalDaySummary>& rows);

// vault_root / "state/.journal-days".
std::filesystem::path journal_day_table_path(const std::filesystem::path& vault_root);

}  // namespace brisol::journal
