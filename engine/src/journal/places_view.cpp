#include "journal/places_view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "journal/journal_days.hpp"
#include "journal/journal_order.hpp"
#include "journal/journal_reader.hpp"
#include "journal/table_cells.hpp"
#include "platform/file_system.hpp"
#include "platform/parallel.hpp"
#include "platform/path_text.hpp"
#include "text/canonical_json.hpp"
#include "text/digest.hpp"
#include "text/json_value.hpp"
#include "vault/row_trust.hpp"
#include "vault/stamp_cells.hpp"
#include "vault/state_file.hpp"
#include "vault/table_seal.hpp"
#include "vault/vault.hpp"

namespace brisol::journal {

namespace fs = std::filesystem;

// What the view's files hold, as this process last read or wrote them: the view file (by its
// stamps) with the names of its rows, the rows the view holds as that file holds them, and the
// changes file's text. A row not held as the view file holds it goes into the changes.
struct PlacesViewFiles {
  // Where the files and the day files are, for the hashes read when first asked for.
  fs::path vault_root;
  fs::path folder;
  std::optional<platform::FileStamps> base;
  std::string base_seal;  // the digest of the view file's closing line, which its hashes name
  std::unordered_set<std::string> base_names;
  std::unordered_set<std::string> as_base;
  std::string changes;  // empty for none
};

// What the journal's view keeps beside its rows: written by this module alone.
struct PlacesViewAccess {
  static std::vector<PlacesDay>& days(PlacesView& view) { return view.days_; }
  static std::vector<JournalGap>& gaps(PlacesView& view) { return view.gaps_; }
  static std::vector<std::string>& warnings(PlacesView& view) { return view.warnings_; }
  static std::vector<std::string>& read_again(PlacesView& view) { return view.read_again_; }
  static std::shared_ptr<PlacesViewFiles>& files(PlacesView& view) { return view.files_; }
  static std::size_t& files_read_by_id(PlacesView& view) { return view.files_read_by_id_; }
  static void changed(PlacesView& view) { view.changed(); }
  static void set_place_records(PlacesView& view, JournalRecords records) {
    view.records_ = std::make_shared<JournalRecords>(std::move(records));
  }
  static void reset(PlacesView& view) {
    view.changed();
    view.hash_set_.reset();
  }
  static void add_hash(PlacesView& view, const RecordHash& hash) {
    if (view.hash_set_) view.hash_set_->insert(hash);
  }
};

namespace {

// A new header for any change of what a row keeps (is_place_record included): a view written
// by another build is then rebuilt rather than believed.
constexpr std::string_view kPlacesHeader = "brisol journal places 3\n";
// The changes laid over a view file: the view file's stamps, the names of its rows that are gone,
// then the rows that differ from its own, each with its hashes.
constexpr std::string_view kChangesHeader = "brisol journal places changes 2\n";
constexpr std::string_view kChangesView = "view\t";
constexpr std::string_view kChangesGone = "gone\t";
// The hashes of a view file's rows: the digest of the view file's closing line, then per row its
// name and hashes. Named by the view file's bytes, not its stamps: they stand as long as it does.
constexpr std::string_view kHashesHeader = "brisol journal places hashes 1\n";
// The changes are written alone while they hold at most this many rows, or one in sixteen of the
// view's rows when that is more.
constexpr std::size_t kFewestChanges = 64;
constexpr std::size_t kChangesShare = 16;

// The view of a long journal holds a hash per record; it may outgrow the limit of other state
// files long before it is too large to read.
constexpr std::uint64_t kPlacesFileLimit = std::uint64_t{1} << 30;

constexpr std::string_view kHashDigits = "0123456789abcdef";

void put_hashes(std::string& out, const std::vector<RecordHash>& hashes) {
  const std::size_t at = out.size();
  out.resize(at + hashes.size() * 64);
  char* to = out.data() + at;
  for (const RecordHash& hash : hashes) {
    for (const std::uint8_t byte : hash) {
      *to++ = kHashDigits[byte >> 4];
      *to++ = kHashDigits[byte & 15];
    }
  }
}

// Adds the record's note id to a day's ids, kept each once in byte order.
void add_note_id(std::vector<std::string>& ids, const JournalRecord& record) {
  const auto id = record.text(JournalRecord::Text::Id);
  if (!id) return;
  const auto at = std::ranges::lower_bound(
      ids, *id, {}, [](const std::string& s) { return std::string_view(s); });
  if (at == ids.end() || *at != *id) ids.emplace(at, *id);
}

int hash_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The hash of 64 lower-case hex digits; none for any other text.
std::optional<RecordHash> hash_of_hex(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  RecordHash hash{};
  for (std::size_t i = 0; i < hash.size(); ++i) {
    const int high = hash_digit_value(hex[2 * i]), low = hash_digit_value(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    hash[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return hash;
}

// The hashes of 64 hex digits each, in order; none when any is not.
std::optional<std::vector<RecordHash>> hashes_of_hex(std::string_view hex) {
  if (hex.size() % 64 != 0) return std::nullopt;
  std::vector<RecordHash> hashes;
  hashes.reserve(hex.size() / 64);
  for (std::size_t at = 0; at < hex.size(); at += 64) {
    auto hash = hash_of_hex(hex.substr(at, 64));
    if (!hash) return std::nullopt;
    hashes.push_back(*hash);
  }
  return hashes;
}

// A row of the view file, or of the changes when `with_hashes` (they keep their hashes inline).
// The place records its lines give are added to `place_records` when given: they are read once.
std::optional<PlacesDay> parse_places_day(std::string_view line, bool with_hashes,
                                          JournalRecords* place_records = nullptr) {
  RowCells cells(line);
  PlacesDay day;
  auto file = take_day_file_cells(cells);
  if (!file) return std::nullopt;
  day.name = std::move(file->name);
  day.stamps = file->stamps;
  day.content = std::move(file->content);
  auto warnings = cells.texts();
  if (!warnings) return std::nullopt;
  day.warnings = std::move(*warnings);
  // Read back as records later: a line that would not give a place record is not ours.
  JournalRecords read;
  auto lines = cells.texts([&](const std::vector<std::string>&, const std::string& kept) {
    auto record = JournalRecord::from_line(kept);
    if (!record || !is_place_record(*record)) return false;
    if (place_records != nullptr) read.push_back(std::move(*record));
    return true;
  });
  if (!lines) return std::nullopt;
  day.place_lines = std::move(*lines);
  // Each once and in byte order, as they are written: lookups search them.
  auto ids = cells.texts([](const std::vector<std::string>& before, const std::string& id) {
    return before.empty() || before.back() < id;
  });
  if (!ids) return std::nullopt;
  day.ids = std::move(*ids);
  const auto records = cells.number<std::size_t>();
  if (!records) return std::nullopt;
  day.records = *records;
  if (with_hashes) {
    const auto hex = cells.raw();
    auto hashes = hex ? hashes_of_hex(*hex) : std::nullopt;
    if (!hashes || hashes->size() != day.records) return std::nullopt;
    day.hashes = std::move(*hashes);
  }
  // Every place record is a record.
  if (!cells.at_end() || day.records < day.place_lines.size()) return std::nullopt;
  if (place_records != nullptr) std::ranges::move(read, std::back_inserter(*place_records));
  return day;
}

RecordHash place_view_hash(const JournalRecord& record) {
  return sha256_digest(canonical_json(record.json()));
}

// One day file as a read of it gave it: its row, or the error that kept it from being read whole
// (with the warnings the read gave either way).
struct PlacesDayRead {
  std::optional<PlacesDay> day;
  std::vector<std::string> warnings;
  std::optional<std::error_code> failed;
};

PlacesDayRead read_places_day(const fs::path& path) {
  PlacesDayRead out;
  PlacesDay day;
  day.name = path.filename().string();
  const auto stamps = scan_journal_day_file(
      path, out.warnings,
      [&](JournalRecord&& r) {
        if (is_place_record(r)) day.place_lines.emplace_back(r.line());
        add_note_id(day.ids, r);
        day.hashes.push_back(place_view_hash(r));
      },
      &day.content);
  day.records = day.hashes.size();
  if (!stamps) {
    out.failed = stamps.error();
    return out;
  }
  day.stamps = *stamps;
  day.warnings = out.warnings;
  out.day = std::move(day);
  return out;
}

// The view file as read, its changes laid over: its rows by name, when each was written, and what
// the files hold.
struct SavedPlacesView {
  std::unordered_map<std::string, PlacesDay> days;
  std::int64_t written_ns = 0;
  std::unordered_map<std::string, std::int64_t> changed_written_ns;  // the rows of the changes
  std::shared_ptr<PlacesViewFiles> files = std::make_shared<PlacesViewFiles>();
  // The place records each row's lines gave as they were checked, by name.
  std::unordered_map<std::string, JournalRecords> place_records;
  bool read = false;  // a file was there and held a view
  std::int64_t written_ns_of(const std::string& name) const {
    const auto changed = changed_written_ns.find(name);
    return changed == changed_written_ns.end() ? written_ns : changed->second;
  }
};

std::string changes_head(const platform::FileStamps& base, const std::vector<std::string>& gone) {
  std::string text(kChangesHeader);
  text += kChangesView;
  vault::append_stamp_cells(text, base);
  text += '\n';
  text += kChangesGone;
  fmt::format_to(std::back_inserter(text), "{}", gone.size());
  for (const std::string& name : gone) {
    text += '\t';
    put_cell(text, name);
  }
  text += '\n';
  return text;
}

void put_places_day(std::string& text, const PlacesDay& day, bool with_hashes) {
  put_day_file_cells(text, day.name, day.stamps, day.content);
  fmt::format_to(std::back_inserter(text), "\t{}", day.warnings.size());
  for (const std::string& warning : day.warnings) {
    text += '\t';
    put_cell(text, warning);
  }
  fmt::format_to(std::back_inserter(text), "\t{}", day.place_lines.size());
  for (const std::string& line : day.place_lines) {
    text += '\t';
    put_cell(text, line);
  }
  fmt::format_to(std::back_inserter(text), "\t{}", day.ids.size());
  for (const std::string& id : day.ids) {
    text += '\t';
    put_cell(text, id);
  }
  fmt::format_to(std::back_inserter(text), "\t{}", day.records);
  if (with_hashes) {
    text += '\t';
    put_hashes(text, day.hashes);
  }
  text += '\n';
}

// The digest a sealed table's closing line ends with (vault/table_seal.hpp).
std::string closing_digest(std::string_view sealed) {
  return std::string(sealed.substr(sealed.size() - 65, 64));
}

// The hashes file's text for the view file sealed by `seal` and these rows.
std::string places_hashes_text(const std::vector<PlacesDay>& days, std::string_view seal) {
  std::string text(kHashesHeader);
  text += kChangesView;
  text += seal;
  text += '\n';
  for (const PlacesDay& day : days) {
    put_cell(text, day.name);
    text += '\t';
    put_hashes(text, day.hashes);
    text += '\n';
  }
  text += vault::table_end_line(text, days.size());
  return text;
}

// The hashes of the rows of `days` that hold none loaded and for which `wanted` says yes, by
// name: from the hashes file when it was written for the view file these rows were read from,
// else from the day file read again.
std::unordered_map<std::string, std::vector<RecordHash>> unloaded_hashes(
    const std::vector<PlacesDay>& days, const PlacesViewFiles& files,
    const std::function<bool(const PlacesDay&)>& wanted) {
  std::unordered_map<std::string, std::vector<RecordHash>> out;
  std::vector<const PlacesDay*> missing;
  for (const PlacesDay& day : days) {
    if (day.hashes.size() != day.records && wanted(day)) missing.push_back(&day);
  }
  if (missing.empty()) return out;
  std::unordered_map<std::string, std::string_view> kept;
  std::optional<platform::FileRead> file;
  if (!files.base_seal.empty() && !files.vault_root.empty()) {
    if (auto read =
            vault::read_state_file(places_view_hashes_path(files.vault_root), kPlacesFileLimit)) {
      file = std::move(*read);
    }
  }
  const auto sealed = file ? vault::open_sealed_table(file->bytes) : std::nullopt;
  if (sealed && sealed->body.starts_with(kHashesHeader)) {
    std::string_view rest = sealed->body.substr(kHashesHeader.size());
    const std::size_t view_end = rest.find('\n');
    if (view_end != std::string_view::npos && rest.starts_with(kChangesView) &&
        rest.substr(kChangesView.size(), view_end - kChangesView.size()) == files.base_seal) {
      rest.remove_prefix(view_end + 1);
      while (!rest.empty()) {
        const std::size_t eol = rest.find('\n');
        const std::string_view row = rest.substr(0, eol);
        rest.remove_prefix(eol + 1);
        RowCells cells(row);
        auto name = cells.text();
        const auto hex = cells.raw();
        if (!name || !hex || !cells.at_end()) break;
        kept.emplace(std::move(*name), *hex);
      }
    }
  }
  std::vector<std::optional<std::vector<RecordHash>>> found(missing.size());
  platform::for_each_index(
      missing.size(),
      [&](std::size_t k) {
        const PlacesDay& day = *missing[k];
        if (const auto row = kept.find(day.name); row != kept.end()) {
          auto hashes = hashes_of_hex(row->second);
          if (hashes && hashes->size() == day.records) {
            found[k] = std::move(*hashes);
            return;
          }
        }
        auto read = read_places_day(files.folder / platform::path_from_utf8(day.name));
        found[k] = read.day ? std::move(read.day->hashes) : std::vector<RecordHash>{};
      },
      4);
  for (std::size_t k = 0; k < missing.size(); ++k)
    out.emplace(missing[k]->name, std::move(*found[k]));
  return out;
}

// Gives the rows for which `wanted` says yes the hashes they hold none of.
void load_hashes(std::vector<PlacesDay>& days, const PlacesViewFiles& files,
                 const std::function<bool(const PlacesDay&)>& wanted) {
  auto hashes = unloaded_hashes(days, files, wanted);
  for (PlacesDay& day : days) {
    const auto found = hashes.find(day.name);
    if (found == hashes.end()) continue;
    day.hashes = std::move(found->second);
    if (day.hashes.size() != day.records) {
      // The day file changed since its row was taken: the row is not trusted again, by stamps
      // or bytes, and the next look reads the file.
      day.records = day.hashes.size();
      day.stamps = {};
      day.content.clear();
    }
  }
}

// The rows of a view file's text, and the place records of each by name in `records` when given.
std::optional<std::vector<PlacesDay>> parse_places_rows(
    std::string_view bytes, std::unordered_map<std::string, JournalRecords>* records) {
  const auto table = vault::open_sealed_table(bytes);
  if (!table || !table->body.starts_with(kPlacesHeader)) return std::nullopt;
  std::vector<PlacesDay> days;
  days.reserve(table->count);
  std::unordered_set<std::string> names;
  names.reserve(table->count);
  JournalRecords read;
  for (std::string_view rows = table->body.substr(kPlacesHeader.size()); !rows.empty();) {
    const std::size_t eol = rows.find('\n');
    read.clear();
    auto day = parse_places_day(rows.substr(0, eol), false, records ? &read : nullptr);
    rows.remove_prefix(eol + 1);
    if (!day || !names.insert(day->name).second) return std::nullopt;
    if (records != nullptr) records->insert_or_assign(day->name, std::move(read));
    days.push_back(std::move(*day));
  }
  if (days.size() != table->count) return std::nullopt;
  return days;
}

// The changes text over the view file with stamps `base`: the rows of `days` the file does not
// hold as they are, and the names of its rows that are gone; none when they are too many.
std::optional<std::string> places_changes_text(const std::vector<PlacesDay>& days,
                                               const PlacesViewFiles& files,
                                               const platform::FileStamps& base) {
  const std::size_t most = std::max(kFewestChanges, files.base_names.size() / kChangesShare);
  std::unordered_set<std::string_view> names;
  std::size_t count = 0;
  for (const PlacesDay& day : days) {
    names.insert(day.name);
    if (!files.as_base.contains(day.name) && ++count > most) return std::nullopt;
  }
  std::vector<std::string> gone;
  for (const std::string& name : files.base_names) {
    if (!names.contains(name)) gone.push_back(name);
  }
  if (count + gone.size() > most) return std::nullopt;
  std::ranges::sort(gone);
  std::string text = changes_head(base, gone);
  for (const PlacesDay& day : days) {
    if (!files.as_base.contains(day.name)) put_places_day(text, day, true);
  }
  text += vault::table_end_line(text, count);
  return text;
}

// Lays the changes file's rows over `saved` when it was written for the view file with stamps
// `base` and is whole; leaves `saved` as it was otherwise.
void lay_places_changes_over(SavedPlacesView& saved, const fs::path& vault_root,
                             const platform::FileStamps& base) {
  auto file = vault::read_state_file(places_view_changes_path(vault_root), kPlacesFileLimit);
  if (!file) return;
  const auto sealed = vault::open_sealed_table(file->bytes);
  if (!sealed || !sealed->body.starts_with(kChangesHeader)) return;
  std::string_view rest = sealed->body.substr(kChangesHeader.size());
  const std::size_t view_end = rest.find('\n');
  if (view_end == std::string_view::npos || !rest.starts_with(kChangesView)) return;
  const auto stamps =
      vault::parse_stamp_cells(rest.substr(kChangesView.size(), view_end - kChangesView.size()));
  if (!stamps || *stamps != base) return;
  rest.remove_prefix(view_end + 1);
  const std::size_t gone_end = rest.find('\n');
  if (gone_end == std::string_view::npos || !rest.starts_with(kChangesGone)) return;
  RowCells gone_cells(rest.substr(kChangesGone.size(), gone_end - kChangesGone.size()));
  const auto gone = gone_cells.texts();
  if (!gone || !gone_cells.at_end()) return;
  rest.remove_prefix(gone_end + 1);
  std::vector<PlacesDay> rows;
  std::vector<JournalRecords> row_records;
  std::unordered_set<std::string> names(gone->begin(), gone->end());
  if (names.size() != gone->size()) return;
  while (!rest.empty()) {
    const std::size_t eol = rest.find('\n');
    JournalRecords records;
    auto day = parse_places_day(rest.substr(0, eol), true, &records);
    rest.remove_prefix(eol + 1);
    if (!day || !names.insert(day->name).second) return;
    rows.push_back(std::move(*day));
    row_records.push_back(std::move(records));
  }
  if (rows.size() != sealed->count) return;
  PlacesViewFiles& files = *saved.files;
  for (const std::string& name : *gone) {
    saved.days.erase(name);
    saved.place_records.erase(name);
    files.as_base.erase(name);
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    saved.place_records.insert_or_assign(rows[i].name, std::move(row_records[i]));
  }
  for (PlacesDay& day : rows) {
    files.as_base.erase(day.name);
    saved.changed_written_ns.insert_or_assign(day.name, file->stamps.modified_ns);
    std::string name = day.name;
    saved.days.insert_or_assign(std::move(name), std::move(day));
  }
  files.changes = std::move(file->bytes);
}

SavedPlacesView read_saved_places_view(const fs::path& vault_root) {
  SavedPlacesView saved;
  if (vault_root.empty()) return saved;
  auto file = vault::read_state_file(places_view_path(vault_root), kPlacesFileLimit);
  if (!file) return saved;
  auto days = parse_places_rows(file->bytes, &saved.place_records);
  if (!days) return saved;
  PlacesViewFiles& files = *saved.files;
  for (PlacesDay& day : *days) {
    files.base_names.insert(day.name);
    std::string name = day.name;
    saved.days.emplace(std::move(name), std::move(day));
  }
  files.as_base = files.base_names;
  files.base = file->stamps;
  files.base_seal = closing_digest(file->bytes);
  saved.read = true;
  saved.written_ns = file->stamps.modified_ns;
  lay_places_changes_over(saved, vault_root, file->stamps);
  return saved;
}

// One refresh of the view against the day files, in the order of its steps.
class PlacesViewRefresh {
 public:
  PlacesViewRefresh(Journal& journal, PlacesView& view, bool fresh)
      : journal_(journal), view_(view), fresh_(fresh) {}

  // The rows this handle holds were verified by it: they stand while their stamps do. A view new
  // to the handle starts from the file, whose rows must also be older than its write.
  void take_known_rows() {
    if (fresh_) {
      saved_ = read_saved_places_view(journal_.vault_root);
      known_ = std::move(saved_.days);
      dirty_ = !saved_.read;
      PlacesViewAccess::files(view_) = saved_.files;
    } else {
      auto& files = PlacesViewAccess::files(view_);
      if (!files) files = std::make_shared<PlacesViewFiles>();
      for (PlacesDay& day : PlacesViewAccess::days(view_)) {
        std::string name = day.name;
        known_.emplace(std::move(name), std::move(day));
      }
    }
  }

  // Whether the journal folder can be listed; a folder that cannot be looked at is a gap.
  bool list_files() {
    const platform::KindLook folder = platform::entry_kind(journal_.folder);
    if (folder.cannot_tell()) {
      folder_gap_ = JournalGap{vault::vault_rel_path(journal_.vault_root, journal_.folder),
                               folder.error().message()};
      return false;
    }
    if (folder.is_there() && folder.kind() == platform::EntryKind::Directory) {
      files_ = list_journal_day_files(journal_.folder);
    }
    rows_.resize(files_.size());
    reads_.resize(files_.size());
    return true;
  }

  void keep_trusted_rows() {
    std::vector<std::size_t> to_prove;
    std::vector<platform::FileStamps> looked(files_.size());
    for (std::size_t i = 0; i < files_.size(); ++i) {
      const auto look = platform::regular_file_stamps(files_[i]);
      const auto known = known_.find(files_[i].filename().string());
      if (!look.is_there() || known == known_.end()) continue;
      looked[i] = look.value();
      PlacesDay& day = known->second;
      // Rows this handle verified itself stand while their stamps do.
      if (fresh_ ? trusts(known->first, day.stamps, looked[i]) : day.stamps == looked[i]) {
        rows_[i] = std::move(day);
        continue;
      }
      if (vault::RowTrust::provable(day.stamps, !day.content.empty(), looked[i])) {
        to_prove.push_back(i);
      }
    }
    // A row whose stamps moved but whose bytes are those it was made from (a copied vault's) is
    // proven by the bytes' digest, not parsed.
    std::vector<char> proven(to_prove.size(), 0);
    platform::for_each_index(
        to_prove.size(),
        [&](std::size_t k) {
          const std::size_t i = to_prove[k];
          const auto& day = known_.at(files_[i].filename().string());
          proven[k] = journal_day_file_digest(files_[i]) == day.content ? 1 : 0;
        },
        4);
    for (std::size_t k = 0; k < to_prove.size(); ++k) {
      if (!proven[k]) continue;
      const std::size_t i = to_prove[k];
      rows_[i] = std::move(known_.at(files_[i].filename().string()));
      if (rows_[i]->stamps != looked[i]) {
        dirty_ = true;
        PlacesViewAccess::files(view_)->as_base.erase(rows_[i]->name);
      }
      rows_[i]->stamps = looked[i];
    }
  }

  // Every other day file is read, on the machine's cores.
  void read_other_files() {
    std::vector<std::size_t> to_read;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (!rows_[i]) to_read.push_back(i);
    }
    if (!to_read.empty()) dirty_ = true;
    PlacesViewFiles& files = *PlacesViewAccess::files(view_);
    for (const std::size_t i : to_read) {
      read_again_.push_back(files_[i].filename().string());
      files.as_base.erase(read_again_.back());
    }
    platform::for_each_index(
        to_read.size(),
        [&](std::size_t k) { reads_[to_read[k]] = read_places_day(files_[to_read[k]]); }, 2);
  }

  // The rows in file order, the gaps and warnings, and the file written when it changed.
  void finish() {
    std::vector<PlacesDay> days;
    std::vector<JournalGap> gaps;
    std::vector<std::string> warnings;
    if (folder_gap_) {
      gaps.push_back(*folder_gap_);
      warnings.push_back(journal_gap_warning(*folder_gap_));
    }
    // The place records of a view read from its files: those its rows gave as they were
    // checked, the lines of the day files read again parsed here.
    JournalRecords records;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      const bool read_again = !rows_[i] && reads_[i].day;
      if (read_again) rows_[i] = std::move(reads_[i].day);
      if (rows_[i]) {
        std::ranges::copy(rows_[i]->warnings, std::back_inserter(warnings));
        if (fresh_) take_place_records(*rows_[i], read_again, records);
        days.push_back(std::move(*rows_[i]));
        continue;
      }
      std::ranges::move(reads_[i].warnings, std::back_inserter(warnings));
      if (reads_[i].failed)
        gaps.push_back(journal_day_file_gap(journal_, files_[i], *reads_[i].failed));
    }
    // Rows of files no longer there leave the file.
    if (days.size() != known_.size()) dirty_ = true;
    PlacesViewAccess::days(view_) = std::move(days);
    PlacesViewAccess::gaps(view_) = std::move(gaps);
    PlacesViewAccess::warnings(view_) = std::move(warnings);
    PlacesViewAccess::read_again(view_) = std::move(read_again_);
    PlacesViewAccess::reset(view_);
    if (fresh_) {
      sort_journal_records(records);
      PlacesViewAccess::set_place_records(view_, std::move(records));
    }
  }

  // Whether the view differs from its files, or rows kept out as too close to their write are
  // now old enough to be trusted from a file written now.
  bool worth_saving() const {
    if (folder_gap_ || journal_.vault_root.empty()) return false;
    return dirty_ || trust_.worth_rewriting();
  }
  const vault::RowTrust& trust() const { return trust_; }

 private:
  void take_place_records(const PlacesDay& day, bool read_again, JournalRecords& out) {
    const auto kept = saved_.place_records.find(day.name);
    if (!read_again && kept != saved_.place_records.end()) {
      std::ranges::move(kept->second, std::back_inserter(out));
      return;
    }
    for (const std::string& line : day.place_lines) {
      if (auto record = JournalRecord::from_line(line)) out.push_back(std::move(*record));
    }
  }

  // The rule for a row of the view's files; a row too close to its write goes into the changes,
  // written later, where it may be trusted.
  bool trusts(const std::string& name, const platform::FileStamps& kept,
              const platform::FileStamps& now) {
    const auto standing = vault::RowTrust::standing(kept, now, saved_.written_ns_of(name));
    trust_.note(standing, now);
    if (standing == vault::RowTrust::Standing::kTooClose) {
      PlacesViewAccess::files(view_)->as_base.erase(name);
    }
    return standing == vault::RowTrust::Standing::kTrusted;
  }

  Journal& journal_;
  PlacesView& view_;
  const bool fresh_;
  SavedPlacesView saved_;
  std::unordered_map<std::string, PlacesDay> known_;
  std::vector<fs::path> files_;
  std::vector<std::optional<PlacesDay>> rows_;
  std::vector<PlacesDayRead> reads_;
  std::vector<std::string> read_again_;
  std::optional<JournalGap> folder_gap_;
  bool dirty_ = false;
  vault::RowTrust trust_;
};

// Rows an own append left without the digest of their bytes get it now, when the file still has
// the row's stamps after it was summed up: a later process can then prove the row by the bytes.
void sum_own_appended_days(const Journal& journal, std::vector<PlacesDay>& days) {
  std::vector<std::size_t> unsummed;
  for (std::size_t i = 0; i < days.size(); ++i) {
    if (days[i].content.empty()) unsummed.push_back(i);
  }
  platform::for_each_index(
      unsummed.size(),
      [&](std::size_t k) {
        PlacesDay& day = days[unsummed[k]];
        const fs::path file = journal.folder / platform::path_from_utf8(day.name);
        auto content = journal_day_file_digest(file);
        const auto after = platform::regular_file_stamps(file);
        if (content && after.is_there() && after.value() == day.stamps) day.content = *content;
      },
      4);
}

// The rows that changed are written alone, over the view file as it was read or written, while
// they are few; else the view is written whole and its changes removed.
void save_places_view_file(const Journal& journal, PlacesView& view, bool rewrite) {
  std::vector<PlacesDay>& days = PlacesViewAccess::days(view);
  sum_own_appended_days(journal, days);
  PlacesViewFiles& files = *PlacesViewAccess::files(view);
  const fs::path& root = journal.vault_root;
  if (files.base) {
    // The changes carry their rows' hashes: a row of the view file that goes into them (proven by
    // its bytes after a copy) takes them from the hashes file.
    load_hashes(days, files,
                [&](const PlacesDay& day) { return !files.as_base.contains(day.name); });
    if (auto changes = places_changes_text(view.days(), files, *files.base)) {
      if (*changes == files.changes && !rewrite) return;
      if (vault::write_state_file_atomic(root, places_view_changes_path(root).filename().string(),
                                         *changes)) {
        files.changes = std::move(*changes);
      }
      return;
    }
  }
  load_hashes(days, files, [](const PlacesDay&) { return true; });
  const fs::path path = places_view_path(root);
  const std::string text = places_view_text(view.days());
  if (!vault::write_state_file_atomic(root, path.filename().string(), text)) return;
  // The closing line's digest, which the hashes file names the view file by.
  files.base_seal = closing_digest(text);
  (void)platform::remove_entry(places_view_changes_path(root));
  files.changes.clear();
  files.base_names.clear();
  for (const PlacesDay& day : view.days()) files.base_names.insert(day.name);
  files.as_base = files.base_names;
  // The changes name the view file by its stamps, taken after the write.
  const auto stamps = platform::regular_file_stamps(path);
  files.base.reset();
  if (stamps.is_there()) files.base = stamps.value();
  // A view file whose hashes file is lost or names another takes them from the day files.
  (void)vault::write_state_file_atomic(root, places_view_hashes_path(root).filename().string(),
                                       places_hashes_text(view.days(), files.base_seal));
}

}  // namespace

bool is_place_record(const JournalRecord& record) {
  const auto op = record.op();
  if (op != JournalOp::Create && op != JournalOp::Move && op != JournalOp::Delete) return false;
  const auto id = record.text(JournalRecord::Text::Id);
  return id && !id->empty();
}

std::string journal_record_hash(const JournalRecord& record) {
  return sha256_hex(canonical_json(record.json()));
}

std::size_t RecordHashHasher::operator()(const RecordHash& hash) const noexcept {
  std::size_t out = 0;
  std::memcpy(&out, hash.data(), sizeof out);
  return out;
}

void PlacesView::changed() {
  records_.reset();
  places_.reset();
}

const JournalRecords& PlacesView::place_records() const {
  if (!records_) {
    auto records = std::make_shared<JournalRecords>();
    for (const PlacesDay& day : days_) {
      for (const std::string& line : day.place_lines) {
        // Every kept line reads back as a record: it was read from one or checked when loaded.
        if (auto record = JournalRecord::from_line(line)) records->push_back(std::move(*record));
      }
    }
    sort_journal_records(*records);
    records_ = std::move(records);
  }
  return *records_;
}

const NotePlaces& PlacesView::places(std::string_view here) const {
  if (!places_ || places_here_ != here) {
    places_ = std::make_shared<NotePlaces>(NotePlaces::of(place_records(), here));
    places_here_ = here;
  }
  return *places_;
}

bool PlacesView::holds(std::string_view hash) const {
  const auto wanted = hash_of_hex(hash);
  if (!wanted) return false;
  if (!hash_set_) {
    auto set = std::make_shared<std::unordered_set<RecordHash, RecordHashHasher>>();
    set->reserve(record_count());
    // The hashes of rows read from the view file are read now, for this set alone.
    auto unloaded = files_ ? unloaded_hashes(days_, *files_, [](const PlacesDay&) { return true; })
                           : std::unordered_map<std::string, std::vector<RecordHash>>{};
    for (const PlacesDay& day : days_) {
      const auto found = unloaded.find(day.name);
      const std::vector<RecordHash>& hashes = found == unloaded.end() ? day.hashes : found->second;
      set->insert(hashes.begin(), hashes.end());
    }
    hash_set_ = std::move(set);
  }
  return hash_set_->contains(*wanted);
}

std::size_t PlacesView::record_count() const {
  std::size_t count = 0;
  for (const PlacesDay& day : days_) count += day.records;
  return count;
}

const PlacesView& journal_places_view(Journal& journal) {
  const bool fresh = !journal.places_view;
  if (fresh) journal.places_view = std::make_shared<PlacesView>();
  PlacesView& view = *journal.places_view;
  PlacesViewRefresh refresh(journal, view, fresh);
  refresh.take_known_rows();
  PlacesViewAccess::files(view)->vault_root = journal.vault_root;
  PlacesViewAccess::files(view)->folder = journal.folder;
  if (refresh.list_files()) {
    refresh.keep_trusted_rows();
    refresh.read_other_files();
  }
  refresh.finish();
  // Own appends alone do not write the file: the next process reads the few day files they
  // changed, as it would read those another process changed.
  if (refresh.worth_saving()) {
    save_places_view_file(journal, view, refresh.trust().worth_rewriting());
  }
  note_journal_gaps(journal, view.gaps());
  journal.warnings = view.warnings();
  return view;
}

std::expected<const PlacesView*, JournalGap> whole_places_view(Journal& journal) {
  const PlacesView& view = journal_places_view(journal);
  if (!view.gaps().empty()) return std::unexpected(view.gaps().front());
  return &view;
}

std::optional<std::expected<JournalRecords, JournalGap>> places_view_records_for(
    Journal& journal, std::string_view id, std::optional<std::string_view> field) {
  if (!journal.places_view) return std::nullopt;
  {
    const PlacesView& kept = *journal.places_view;
    if (kept.files_read_by_id() * 4 >= std::max<std::size_t>(kept.days().size(), 1)) {
      return std::nullopt;
    }
  }
  const auto view = whole_places_view(journal);
  if (!view) return std::unexpected(view.error());
  const std::string key(id);
  JournalRecords out;
  std::vector<std::string> warnings;  // the view's are those of a full read already
  std::size_t& files_read = PlacesViewAccess::files_read_by_id(*journal.places_view);
  for (const PlacesDay& day : (*view)->days()) {
    if (!std::ranges::binary_search(day.ids, key)) continue;
    ++files_read;
    const fs::path file = journal.folder / platform::path_from_utf8(day.name);
    const auto read = scan_journal_day_file(file, warnings, [&](JournalRecord&& record) {
      if (!record.text_is(JournalRecord::Text::Id, id)) return;
      if (field && !record.text_is(JournalRecord::Text::Field, *field)) return;
      out.push_back(std::move(record));
    });
    if (!read) {
      const JournalGap gap = journal_day_file_gap(journal, file, read.error());
      note_journal_gaps(journal, {gap});
      return std::unexpected(gap);
    }
  }
  sort_journal_records(out);
  return out;
}

void add_to_places_view(Journal& journal, const fs::path& file, std::string_view lines,
                        const std::optional<platform::FileStamps>& after) {
  if (!journal.places_view) return;
  PlacesView& view = *journal.places_view;
  std::vector<PlacesDay>& days = PlacesViewAccess::days(view);
  const std::string name = file.filename().string();
  auto day = std::ranges::find(days, name, &PlacesDay::name);
  PlacesViewAccess::changed(view);
  if (const auto& files = PlacesViewAccess::files(view)) files->as_base.erase(name);
  const auto drop = [&] {
    // Read again when next asked for: the file holds what this process cannot vouch for.
    if (day != days.end()) days.erase(day);
    PlacesViewAccess::reset(view);
  };
  // The last line's CR LF is not always handed over with it.
  const std::size_t bytes = lines.size() + (lines.ends_with("\r\n") ? 0 : 2);
  const std::uint64_t before = day == days.end() ? 0 : day->stamps.size;
  if (!after || after->size != before + bytes ||
      (day != days.end() && after->identity != day->stamps.identity)) {
    drop();
    return;
  }
  PlacesDay added;
  std::size_t count = 0;
  for (std::string_view rest = lines; !rest.empty();) {
    const std::size_t end = std::min(rest.find("\r\n"), rest.size());
    auto record = JournalRecord::from_line(rest.substr(0, end));
    if (!record) {
      drop();  // the reader judges such a line itself
      return;
    }
    if (is_place_record(*record)) added.place_lines.emplace_back(record->line());
    add_note_id(added.ids, *record);
    added.hashes.push_back(place_view_hash(*record));
    ++added.records;
    ++count;
    rest.remove_prefix(std::min(end + 2, rest.size()));
  }
  for (const RecordHash& hash : added.hashes) PlacesViewAccess::add_hash(view, hash);
  if (day == days.end()) {
    // A day file new to the view: it holds these lines alone. Its place among the rows is its
    // name's, as the listing orders day files.
    added.name = name;
    day = days.insert(std::ranges::upper_bound(days, name, {}, &PlacesDay::name), std::move(added));
  } else {
    std::ranges::move(added.place_lines, std::back_inserter(day->place_lines));
    for (std::string& id : added.ids) {
      const auto at = std::ranges::lower_bound(day->ids, id);
      if (at == day->ids.end() || *at != id) day->ids.insert(at, std::move(id));
    }
    // A row whose hashes are not loaded stays without: they are read from its day file when
    // asked for, as the hashes file no longer holds them all.
    if (day->hashes.size() == day->records) {
      day->hashes.insert(day->hashes.end(), added.hashes.begin(), added.hashes.end());
    }
    day->records += count;
  }
  day->stamps = *after;
  day->content.clear();
}

std::string places_view_text(const std::vector<PlacesDay>& days) {
  std::string text(kPlacesHeader);
  for (const PlacesDay& day : days) put_places_day(text, day, false);
  text += vault::table_end_line(text, days.size());
  return text;
}

std::optional<std::vector<PlacesDay>> parse_places_view(std::string_view bytes) {
  return parse_places_rows(bytes, nullptr);
}

fs::path places_view_path(const fs::path& vault_root) {
  return vault_root / "state" / ".journal-places";
}

fs::path places_view_changes_path(const fs::path& vault_root) {
  return vault_root / "state" / ".journal-places-changes";
}

fs::path places_view_hashes_path(const fs::path& vault_root) {
  return vault_root / "state" / ".journal-places-hashes";
}

}  // namespace brisol::journal
