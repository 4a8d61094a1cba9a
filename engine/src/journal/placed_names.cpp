#include "journal/placed_names.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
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
#include "text/digest.hpp"
#include "vault/folder_listing.hpp"
#include "vault/row_trust.hpp"
#include "vault/state_file.hpp"
#include "vault/table_seal.hpp"

namespace brisol::journal {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNamesFile = ".journal-names";
constexpr std::string_view kNamesAtFile = ".journal-names-at";
// The table names the day files' rows and, per bucket of names, where its lines lie in the names
// file and their digest: a look at a few names proves the table and their buckets, not every name.
constexpr std::string_view kNamesHeader = "brisol journal names 2\n";
constexpr std::string_view kNamesDayLabel = "day\t";
constexpr std::string_view kNamesBucketLabel = "bucket\t";
constexpr std::size_t kNamesBuckets = 64;
// Day files read again before the table is written anew: a write reads the few its own day
// changed, and leaves the table alone.
constexpr std::size_t kNamesMostReadAgain = 16;

// name -> the ids records put there.
using NamesIdsAt = std::map<std::string, std::set<std::string>>;
using NamesDays = std::vector<std::pair<std::string, platform::FileStamps>>;

std::size_t names_bucket_of(std::string_view name) {
  return sha256_digest(name)[0] % kNamesBuckets;
}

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

void write_names_table(const fs::path& root, const NamesDays& days, const NamesIdsAt& ids_at) {
  std::array<std::string, kNamesBuckets> buckets;
  for (const auto& [at, ids] : ids_at) {
    std::string& text = buckets[names_bucket_of(at)];
    put_cell(text, at);
    text += '\t';
    text += std::to_string(ids.size());
    for (const std::string& id : ids) {
      text += '\t';
      put_cell(text, id);
    }
    text += '\n';
  }
  std::string table(kNamesHeader);
  for (const auto& [name, stamps] : days) {
    table += kNamesDayLabel;
    put_day_file_cells(table, name, stamps, "");
    table += '\n';
  }
  std::string names;
  for (const std::string& bucket : buckets) {
    table += fmt::format("{}{}\t{}\t{}\n", kNamesBucketLabel, names.size(), bucket.size(),
                         vault::table_digest(bucket));
    names += bucket;
  }
  table += vault::table_end_line(table, days.size() + kNamesBuckets);
  // Failures are left alone: the table only saves building the view. The names go first: a
  // table whose buckets' digests they do not give is not believed.
  if (!vault::write_state_file_atomic(root, kNamesAtFile, names)) return;
  (void)vault::write_state_file_atomic(root, kNamesFile, table);
}

struct NamesBucket {
  std::size_t offset = 0, size = 0;
  std::string_view digest;
};

// The table as its file holds it: the day files' rows as written (a day file's row, made again
// from its stamps now, is found among them), and its buckets.
struct SavedNamesTable {
  std::unordered_set<std::string_view> days;
  std::vector<NamesBucket> buckets;
};

std::optional<SavedNamesTable> parse_names_table(std::string_view bytes) {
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
    if (line.starts_with(kNamesDayLabel) && table.buckets.empty()) {
      table.days.insert(line.substr(kNamesDayLabel.size()));
    } else if (line.starts_with(kNamesBucketLabel)) {
      RowCells cells(line.substr(kNamesBucketLabel.size()));
      const auto offset = cells.number<std::size_t>();
      const auto size = cells.number<std::size_t>();
      const auto digest = cells.raw();
      if (!offset || !size || !digest || !cells.at_end()) return std::nullopt;
      table.buckets.push_back({*offset, *size, *digest});
    } else {
      return std::nullopt;
    }
  }
  if (rows != sealed->count || table.buckets.size() != kNamesBuckets) return std::nullopt;
  return table;
}

// The ids of a name's cells (a count, then the ids).
std::optional<std::vector<std::string>> names_ids_of_cells(std::string_view cells) {
  RowCells row(cells);
  auto ids = row.texts();
  if (!ids || !row.at_end()) return std::nullopt;
  return ids;
}

// Adds the names of bucket `b` (those `wanted` holds, or all) with their ids to `out`; false when
// the bucket is not what the table says it is.
bool take_names_bucket(const SavedNamesTable& table, std::string_view names, std::size_t b,
                       const std::unordered_set<std::string>* wanted, NamesIdsAt& out) {
  const NamesBucket& bucket = table.buckets[b];
  if (bucket.offset > names.size() || bucket.size > names.size() - bucket.offset) return false;
  std::string_view text = names.substr(bucket.offset, bucket.size);
  if (vault::table_digest(text) != bucket.digest) return false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    const std::size_t tab = line.find('\t');
    auto name = tab == std::string_view::npos ? std::nullopt : unescape_cell(line.substr(0, tab));
    if (!name) return false;
    if (wanted != nullptr && !wanted->contains(*name)) continue;
    auto ids = names_ids_of_cells(line.substr(tab + 1));
    if (!ids) return false;
    out[*name].insert(ids->begin(), ids->end());
  }
  return true;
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

// The journal's day files as the table stands for them: the rows it vouches for (as it holds
// them), and every other file read now. None when a file cannot be looked at or read: it may hold
// a placing.
struct DayFilesNow {
  std::vector<std::string_view> kept_rows;
  std::vector<std::string> read_names;
  std::vector<NamesDayRead> reads;
};

std::optional<DayFilesNow> day_files_now(const Journal& journal, const SavedNamesTable& table,
                                         std::int64_t written_ns) {
  DayFilesNow now;
  vault::RowTrust trust;
  const platform::FolderHandle folder(journal.folder);
  bool cannot_tell = false;
  std::string name_text, row;
  // A thousand day files a year: their names are looked at as the listing hands them over.
  try {
    vault::visit_folder_entries(journal.folder, [&](std::string_view name, platform::EntryKind) {
      if (cannot_tell || !is_journal_day_file(name)) return;
      name_text.assign(name);
      const auto look = folder.regular_file_stamps(name_text);
      if (look.cannot_tell()) {
        cannot_tell = true;
        return;
      }
      if (look.is_there()) {
        // The row the file has now, as the table would hold it: found there, the file has the
        // stamps the table took it with.
        row.clear();
        put_day_file_cells(row, name, look.value(), "");
        const auto kept = table.days.find(row);
        if (kept != table.days.end() && trust.trusts(look.value(), look.value(), written_ns)) {
          now.kept_rows.push_back(*kept);
          return;
        }
      }
      now.read_names.push_back(name_text);
    });
  } catch (const vault::FolderListingError&) {
    return std::nullopt;
  }
  if (cannot_tell) return std::nullopt;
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

// The table with the day files read now taken in. The rows of day files gone keep their names'
// ids: the table may name more, never fewer.
void write_names_table_again(const fs::path& root, const SavedNamesTable& table,
                             std::string_view names, DayFilesNow now) {
  NamesIdsAt ids_at;
  for (std::size_t b = 0; b < kNamesBuckets; ++b) {
    if (!take_names_bucket(table, names, b, nullptr, ids_at)) return;
  }
  NamesDays rows;
  for (const std::string_view kept : now.kept_rows) {
    RowCells cells(kept);
    auto day = take_day_file_cells(cells);
    if (!day) return;
    rows.emplace_back(std::move(day->name), day->stamps);
  }
  for (std::size_t k = 0; k < now.reads.size(); ++k) {
    for (NamePlacing& placing : now.reads[k].placed) {
      ids_at[std::move(placing.at)].insert(std::move(placing.id));
    }
    if (now.reads[k].stamps) rows.emplace_back(now.read_names[k], *now.reads[k].stamps);
  }
  std::ranges::sort(rows, {}, &NamesDays::value_type::first);
  write_names_table(root, rows, ids_at);
}

}  // namespace

fs::path placed_names_path(const fs::path& vault_root) { return vault_root / "state" / kNamesFile; }

fs::path placed_names_at_path(const fs::path& vault_root) {
  return vault_root / "state" / kNamesAtFile;
}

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
  const fs::path state = journal.vault_root / "state";
  const auto file = vault::read_state_file(state / kNamesFile);
  if (!file) return std::nullopt;
  const auto table = parse_names_table(file->bytes);
  if (!table) return std::nullopt;
  const auto names = vault::read_state_file(state / kNamesAtFile);
  if (!names) return std::nullopt;
  std::unordered_set<std::string> wanted;
  for (const std::string_view path : paths) {
    for (std::string& name : names_a_place_may_come_from(path)) wanted.insert(std::move(name));
  }
  std::set<std::size_t> buckets;
  for (const std::string& name : wanted) buckets.insert(names_bucket_of(name));
  NamesIdsAt found;
  for (const std::size_t b : buckets) {
    if (!take_names_bucket(*table, names->bytes, b, &wanted, found)) return std::nullopt;
  }
  std::unordered_set<std::string> out;
  for (const auto& [name, ids] : found) out.insert(ids.begin(), ids.end());
  auto now = day_files_now(journal, *table, file->stamps.modified_ns);
  if (!now) return std::nullopt;
  for (const NamesDayRead& read : now->reads) {
    for (const NamePlacing& placing : read.placed) {
      if (wanted.contains(placing.at)) out.insert(placing.id);
    }
  }
  if (now->reads.size() > kNamesMostReadAgain) {
    write_names_table_again(journal.vault_root, *table, names->bytes, std::move(*now));
  }
  return out;
}

void save_placed_names(const Journal& journal, const PlacesView& view) {
  if (journal.vault_root.empty() || !view.gaps().empty()) return;
  NamesDays rows;
  rows.reserve(view.days().size());
  for (const PlacesDay& day : view.days()) rows.emplace_back(day.name, day.stamps);
  NamesIdsAt ids_at;
  for (const JournalRecord& record : view.place_records()) {
    if (auto pair = name_placing(record)) ids_at[std::move(pair->at)].insert(std::move(pair->id));
  }
  write_names_table(journal.vault_root, rows, ids_at);
}

}  // namespace brisol::journal
