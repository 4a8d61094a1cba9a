#include "journal/placed_names.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "journal/journal_days.hpp"
#include "journal/journal_reader.hpp"
#include "journal/note_places.hpp"
#include "journal/places_view.hpp"
#include "journal/table_cells.hpp"
#include "platform/file_read.hpp"
#include "platform/parallel.hpp"
#include "platform/path_text.hpp"
#include "vault/folder_listing.hpp"
#include "vault/row_trust.hpp"
#include "vault/state_file.hpp"
#include "vault/table_seal.hpp"

namespace brisol::journal {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNamesFile = ".journal-names";
constexpr std::string_view kNamesHeader = "brisol journal names 1\n";
constexpr std::string_view kNamesDayLabel = "day\t";
constexpr std::string_view kNamesAtLabel = "at\t";
// Day files read again before the table is written anew: a write reads the few its own day
// changed, and leaves the table alone.
constexpr std::size_t kNamesMostReadAgain = 16;

// name -> the ids records put there.
using NamesIdsAt = std::map<std::string, std::set<std::string>>;

struct NamePlacing {
  std::string at, id;
};

// The path a place record puts its note at, with the note's id.
std::optional<NamePlacing> name_placing(const JournalRecord& record) {
  if (!is_place_record(record)) return std::nullopt;
  auto target = place_target_of(record);
  const auto id = record.text(JournalRecord::Text::Id);
  if (!target || !id) return std::nullopt;
  return NamePlacing{std::move(*target), std::string(*id)};
}

std::string names_table_text(const std::vector<std::pair<std::string, platform::FileStamps>>& days,
                             const NamesIdsAt& ids_at) {
  std::string text(kNamesHeader);
  for (const auto& [name, stamps] : days) {
    text += kNamesDayLabel;
    put_day_file_cells(text, name, stamps, "");
    text += '\n';
  }
  for (const auto& [at, ids] : ids_at) {
    text += kNamesAtLabel;
    put_cell(text, at);
    text += '\t';
    text += std::to_string(ids.size());
    for (const std::string& id : ids) {
      text += '\t';
      put_cell(text, id);
    }
    text += '\n';
  }
  text += vault::table_end_line(text, days.size() + ids_at.size());
  return text;
}

void write_names_table(const fs::path& root,
                       const std::vector<std::pair<std::string, platform::FileStamps>>& days,
                       const NamesIdsAt& ids_at) {
  // Failures are left alone: the table only saves building the view.
  (void)vault::write_state_file_atomic(root, kNamesFile, names_table_text(days, ids_at));
}

// The table as its file holds it: the day files' rows as written (a day file's row, made again
// from its stamps now, is found among them), and the names' ids still as the rest of their lines.
struct SavedNamesTable {
  std::unordered_set<std::string_view> days;
  std::unordered_map<std::string_view, std::string_view> ids_at;  // the escaped name -> its cells
};

// The table of `bytes` with the lines of the names `wanted` (escaped as written) alone, or of
// every name when none are given.
std::optional<SavedNamesTable> parse_names_table(std::string_view bytes,
                                                 const std::vector<std::string>* wanted) {
  if (!bytes.starts_with(kNamesHeader)) return std::nullopt;
  const auto sealed = vault::open_sealed_table(bytes);
  if (!sealed || sealed->body.size() < kNamesHeader.size()) return std::nullopt;
  std::string_view text = sealed->body.substr(kNamesHeader.size());
  SavedNamesTable table;
  std::size_t rows = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    ++rows;
    if (line.starts_with(kNamesDayLabel)) {
      table.days.insert(line.substr(kNamesDayLabel.size()));
    } else if (line.starts_with(kNamesAtLabel)) {
      const std::string_view rest = line.substr(kNamesAtLabel.size());
      const std::size_t tab = rest.find('\t');
      if (tab == std::string_view::npos) return std::nullopt;
      const std::string_view name = rest.substr(0, tab);
      if (wanted == nullptr || std::ranges::find(*wanted, name) != wanted->end()) {
        table.ids_at.insert_or_assign(name, rest.substr(tab + 1));
      }
    } else {
      return std::nullopt;
    }
  }
  if (rows != sealed->count) return std::nullopt;
  return table;
}

// The ids of a name's cells (a count, then the ids).
std::optional<std::vector<std::string>> names_ids_of_cells(std::string_view cells) {
  RowCells row(cells);
  auto ids = row.texts();
  if (!ids || !row.at_end()) return std::nullopt;
  return ids;
}

// What a day file read now adds: its stamps as read, and its records' placings.
struct NamesDayRead {
  std::optional<platform::FileStamps> stamps;  // none: the file is gone
  std::vector<NamePlacing> placed;
  bool failed = false;
};

NamesDayRead read_names_day(const fs::path& file) {
  NamesDayRead out;
  std::vector<std::string> warnings;
  const auto read = scan_journal_day_file(file, warnings, [&](JournalRecord&& record) {
    if (auto pair = name_placing(record)) out.placed.push_back(std::move(*pair));
  });
  if (read) {
    out.stamps = *read;
  } else if (read.error() != std::errc::no_such_file_or_directory) {
    out.failed = true;
  }
  return out;
}

// The journal's day files as the table stands for them: the rows it vouches for (the stamps
// each file has now), and every other file read now. None when a file cannot be looked at or
// read: it may hold a placing.
struct DayFilesNow {
  std::vector<std::pair<std::string, platform::FileStamps>> rows;
  std::vector<std::string> read_names;
  std::vector<NamesDayRead> reads;
};

std::optional<DayFilesNow> day_files_now(const Journal& journal, const SavedNamesTable& table,
                                         std::int64_t written_ns) {
  std::vector<std::string> day_names;
  try {
    day_names = list_journal_day_names(journal.folder);
  } catch (const vault::FolderListingError&) {
    return std::nullopt;
  }
  DayFilesNow now;
  vault::RowTrust trust;
  const platform::FolderHandle folder(journal.folder);
  std::string row;
  for (std::string& name : day_names) {
    const auto look = folder.regular_file_stamps(name);
    if (look.cannot_tell()) return std::nullopt;
    if (look.is_there()) {
      // The row the file has now, as the table would hold it: found there, the file has the
      // stamps the table took it with.
      row.clear();
      put_day_file_cells(row, name, look.value(), "");
      if (table.days.contains(row) && trust.trusts(look.value(), look.value(), written_ns)) {
        now.rows.emplace_back(std::move(name), look.value());
        continue;
      }
    }
    now.read_names.push_back(std::move(name));
  }
  now.reads.resize(now.read_names.size());
  platform::for_each_index(
      now.read_names.size(),
      [&](std::size_t k) {
        now.reads[k] = read_names_day(journal.folder / platform::path_from_utf8(now.read_names[k]));
      },
      2);
  if (std::ranges::any_of(now.reads, &NamesDayRead::failed)) return std::nullopt;
  return now;
}

// The table of `bytes` with the day files read now taken in. The rows of day files gone keep their
// names' ids: the table may name more, never fewer.
void write_names_table_again(const fs::path& root, std::string_view bytes, DayFilesNow now) {
  const auto whole = parse_names_table(bytes, nullptr);
  if (!whole) return;
  NamesIdsAt ids_at;
  for (const auto& [escaped, cells] : whole->ids_at) {
    auto name = unescape_cell(escaped);
    auto ids = names_ids_of_cells(cells);
    if (!name || !ids) return;
    ids_at[*name].insert(ids->begin(), ids->end());
  }
  for (std::size_t k = 0; k < now.reads.size(); ++k) {
    for (NamePlacing& placing : now.reads[k].placed) {
      ids_at[std::move(placing.at)].insert(std::move(placing.id));
    }
    if (now.reads[k].stamps) now.rows.emplace_back(now.read_names[k], *now.reads[k].stamps);
  }
  std::ranges::sort(now.rows, {}, &std::pair<std::string, platform::FileStamps>::first);
  write_names_table(root, now.rows, ids_at);
}

}  // namespace

fs::path placed_names_path(const fs::path& vault_root) { return vault_root / "state" / kNamesFile; }

std::vector<std::string> names_a_place_may_come_from(std::string_view path) {
  std::vector<std::string> out{std::string(path)};
  constexpr std::string_view kExt = ".md";
  if (!path.ends_with(kExt)) return out;
  const std::string_view stem = path.substr(0, path.size() - kExt.size());
  const std::size_t dash = stem.rfind('-');
  if (dash == std::string_view::npos) return out;
  const std::string_view n = stem.substr(dash + 1);
  // The numbers a free name is given: 2 and up, written without leading zeros.
  const bool numbered = !n.empty() && n.front() != '0' &&
                        std::ranges::all_of(n, [](char c) { return c >= '0' && c <= '9'; }) &&
                        n != "1";
  // A dash in the folder's name numbers nothing.
  const std::size_t slash = stem.rfind('/');
  if (!numbered || (slash != std::string_view::npos && dash < slash)) return out;
  out.push_back(std::string(stem.substr(0, dash)) + std::string(kExt));
  return out;
}

std::optional<std::unordered_set<std::string>> ids_placed_at(
    Journal& journal, const std::vector<std::string_view>& paths) {
  if (journal.vault_root.empty()) return std::nullopt;
  const auto file = vault::read_state_file(placed_names_path(journal.vault_root));
  if (!file) return std::nullopt;
  std::unordered_set<std::string> names;
  for (const std::string_view path : paths) {
    for (std::string& name : names_a_place_may_come_from(path)) names.insert(std::move(name));
  }
  std::vector<std::string> escaped;
  for (const std::string& name : names) put_cell(escaped.emplace_back(), name);
  const auto table = parse_names_table(file->bytes, &escaped);
  if (!table) return std::nullopt;
  std::unordered_set<std::string> out;
  for (const auto& [name, cells] : table->ids_at) {
    auto ids = names_ids_of_cells(cells);
    if (!ids) return std::nullopt;
    for (std::string& id : *ids) out.insert(std::move(id));
  }
  auto now = day_files_now(journal, *table, file->stamps.modified_ns);
  if (!now) return std::nullopt;
  for (const NamesDayRead& read : now->reads) {
    for (const NamePlacing& placing : read.placed) {
      if (names.contains(placing.at)) out.insert(placing.id);
    }
  }
  if (now->reads.size() > kNamesMostReadAgain) {
    write_names_table_again(journal.vault_root, file->bytes, std::move(*now));
  }
  return out;
}

void save_placed_names(const Journal& journal, const PlacesView& view) {
  if (journal.vault_root.empty() || !view.gaps().empty()) return;
  std::vector<std::pair<std::string, platform::FileStamps>> rows;
  rows.reserve(view.days().size());
  for (const PlacesDay& day : view.days()) rows.emplace_back(day.name, day.stamps);
  NamesIdsAt ids_at;
  for (const JournalRecord& record : view.place_records()) {
    if (auto pair = name_placing(record)) ids_at[std::move(pair->at)].insert(std::move(pair->id));
  }
  write_names_table(journal.vault_root, rows, ids_at);
}

}  // namespace brisol::journal
