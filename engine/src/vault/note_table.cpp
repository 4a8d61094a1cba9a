#include "vault/note_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/chunked_file.hpp"
#include "platform/file_system.hpp"
#include "platform/parallel.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "text/canonical_json.hpp"
#include "text/civil.hpp"
#include "text/dates.hpp"
#include "text/digest.hpp"
#include "text/json_value.hpp"
#include "text/text_forms.hpp"
#include "vault/ids.hpp"
#include "vault/note.hpp"
#include "vault/note_cache.hpp"
#include "vault/stamp_cells.hpp"
#include "vault/state_file.hpp"
#include "vault/table_seal.hpp"

namespace brisol::vault {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTableName = ".note-table";
// 6: the closing line carries a digest of the table's bytes (vault/table_seal.hpp).
constexpr std::string_view kHeader = "brisol note table 6\n";
constexpr std::string_view kChangesName = ".note-table-changes";
constexpr std::string_view kChangesHeader = "brisol note table changes 4\n";
// The line of a changes file that names the table file it lies over by its stamps.
constexpr std::string_view kChangesTable = "table\t";
// The one cell after a path that says the path has no row.
constexpr std::string_view kGone = "gone";
// A run writes its changes alone while they are at most this many rows, or one in this many of
// the table's rows when that is more; past that the table is written whole.
constexpr std::size_t kFewestChanges = 256;
constexpr std::size_t kChangesShare = 16;
constexpr std::size_t kCells = 16;  // of a row
// Fewer notes than this per thread are looked at on one.
constexpr std::size_t kLooksPerThread = 256;
// Rows made and given their kept facts per piece of work.
constexpr std::size_t kTakeStretch = 2048;
// A listing that reads more notes than this keeps none of their texts for the run.
constexpr std::size_t kMostTextsKept = 1024;

// A content digest as the table writes it: lower-case hex.
constexpr std::string_view kHexDigits = "0123456789abcdef";

std::array<char, 2 * std::tuple_size_v<NoteContentDigest>> content_text(
    const std::optional<NoteContentDigest>& digest) {
  std::array<char, 2 * std::tuple_size_v<NoteContentDigest>> text{};
  if (!digest) return text;
  for (std::size_t i = 0; i < digest->size(); ++i) {
    text[2 * i] = kHexDigits[(*digest)[i] >> 4];
    text[2 * i + 1] = kHexDigits[(*digest)[i] & 0xF];
  }
  return text;
}

// The digest a table's cell holds; none for an empty cell or one that is not a digest.
std::optional<NoteContentDigest> content_of_text(std::string_view text) {
  NoteContentDigest digest;
  if (text.size() != 2 * digest.size()) return std::nullopt;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const std::size_t high = kHexDigits.find(text[2 * i]);
    const std::size_t low = kHexDigits.find(text[2 * i + 1]);
    if (high == std::string_view::npos || low == std::string_view::npos) return std::nullopt;
    digest[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return digest;
}

bool fits_on_a_line(std::string_view text) {
  return text.find_first_of("\t\n\r") == std::string_view::npos;
}

// A run's view of the table: the table as read, and the facts this process took from notes.
struct RunNoteTable {
  std::string written;  // the whole text this run wrote, once it wrote one
  // The changes file's text as laid over `read`, or as this run wrote it since; empty for none.
  std::string changes;
  // Of the file that completes the table as read (its changes when laid over), when usable.
  std::optional<platform::FileStamps> read_stamps;
  // Of the table file as read, while it holds `read`'s own rows (until this run writes it whole).
  std::optional<platform::FileStamps> table_stamps;
  bool read_is_file = true;  // `read` holds what the files hold (until this run writes them)
  bool usable = false;
  NoteTable read;
  // The facts this process took from notes: rows of the newest listing that took them, which it
  // keeps (their `path` unread), by vault-relative path. Not copied: a first run reads every
  // note of the vault, and a second copy of their facts would sit beside the listing for the
  // whole run.
  std::shared_ptr<const std::vector<NoteFactsRow>> fresh_rows;
  std::vector<std::size_t> fresh_at;  // in fresh_rows, of the rows whose facts it keeps
  // fresh_at by path, made when a listing after the one that kept them looks notes up (most
  // runs list the vault once).
  std::unordered_map<std::string_view, const NoteFactsRow*> fresh;
  bool fresh_made = true;
  void make_fresh() {
    if (fresh_made) return;
    fresh.reserve(fresh_at.size());
    for (const std::size_t at : fresh_at) {
      const NoteFactsRow& row = (*fresh_rows)[at];
      fresh.insert_or_assign(std::string_view(row.rel), &row);
    }
    fresh_made = true;
  }
  // The rows that matched the table but were too close to its write.
  RowTrust trust;
};

std::shared_ptr<RunNoteTable> load_run_table(const fs::path& root) {
  auto run = std::make_shared<RunNoteTable>();
  auto file = read_state_file(note_table_path(root));
  if (file) {
    const bool empty_table = file->bytes == std::string(kHeader) + table_end_line(kHeader, 0);
    run->read = NoteTable::parse(std::move(file->bytes), file->stamps.modified_ns);
    run->usable = !run->read.empty() || empty_table;
    if (run->usable) {
      run->read_stamps = run->table_stamps = file->stamps;
      if (auto changes = read_state_file(note_table_changes_path(root))) {
        std::string text = changes->bytes;
        if (run->read.lay_over(std::move(changes->bytes), file->stamps,
                               changes->stamps.modified_ns)) {
          run->changes = std::move(text);
          run->read_stamps = changes->stamps;
        }
      }
    }
  }
  return run;
}

// The run's table for the vault: kept in the read scope (as a value of the vault root's
// listing), read afresh outside one.
std::shared_ptr<RunNoteTable> run_table(const fs::path& root) {
  constexpr std::string_view kName = "note-table";
  if (auto hit = find_cached_value(CachedValueLife::Listing, kName, root)) {
    return std::const_pointer_cast<RunNoteTable>(std::static_pointer_cast<const RunNoteTable>(hit));
  }
  auto run = load_run_table(root);
  keep_cached_value(CachedValueLife::Listing, kName, root, run);
  return run;
}

std::string check_card_change_uid(const YamlValue& fm) {
  if (get_text_or_empty(fm, "type") != "approval" ||
      get_text_or_empty(fm, "kind") != "commitment-check") {
    return {};
  }
  const std::string status = get_text_or_empty(fm, "status");
  if (status == "superseded" || status == "expired") return {};
  const YamlValue* change = get_field(fm, "change");
  if (change == nullptr || !change->is_mapping()) return {};
  auto uid = get_field_text(*change, "source_uid");
  if (!uid || trim_text(*uid).empty()) return {};
  return std::move(*uid);
}

NoteFacts facts_of(const Note* note) {
  NoteFacts facts;
  if (note == nullptr) return facts;
  facts.readable = true;
  if (auto id = get_field_text(note->frontmatter, "id"); id && is_note_id(*id)) {
    facts.id = std::move(*id);
  }
  facts.form = note_form_digest(note->frontmatter);
  if (auto day = value_as_date(get_field(note->frontmatter, "proposed_at"))) {
    facts.proposed_on = format_iso_date(*day);
  }
  if (auto uid = field_text_opt(get_field(note->frontmatter, "source_uid"))) {
    facts.source_uid = std::move(*uid);
  }
  facts.change_uid = check_card_change_uid(note->frontmatter);
  if (get_text_or_empty(note->frontmatter, "type") == "approval") {
    facts.card = true;
    facts.card_kind = get_text_or_empty(note->frontmatter, "kind");
  }
  auto is_word = [&](std::string_view key, std::string_view word) {
    const std::string text = get_text_or_empty(note->frontmatter, key);
    return trim_view(text) == word;
  };
  facts.executed_card = is_word("type", "approval") && is_word("status", "executed");
  return facts;
}

// The facts of a note read as `text` (nothing when it could not be read): the table's when it
// kept facts of the same bytes, which spares the parse, else those `parse` gives, with the
// digest of the bytes beside them.
template <class Parse>
NoteFacts facts_of_text(const NoteTable& table, std::string_view rel, const std::string* text,
                        Parse&& parse) {
  std::optional<NoteContentDigest> content;
  if (text != nullptr) {
    content = note_content_digest(*text);
    if (auto kept = table.same_content(rel, text->size(), *content)) return std::move(*kept);
  }
  NoteFacts facts = parse();
  facts.content = content;
  return facts;
}

}  // namespace

void add_form_field(std::string& form, std::string_view name, std::string_view value) {
  if (name == "judgment" || value == "null") return;
  char digits[24];
  for (const std::string_view part : {name, value}) {
    const auto end = std::to_chars(digits, digits + sizeof digits, part.size()).ptr;
    form.append(digits, end).push_back(':');
    form.append(part);
  }
}

std::string note_form_digest(const YamlValue& frontmatter) {
  const JsonValue whole = yaml_to_json_value(frontmatter);
  std::vector<std::string> keys = list_mapping_keys(frontmatter);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::string form;
  for (const std::string& key : keys) {
    if (key == "judgment" || !whole.is_object()) continue;
    const auto value = whole.find(key);
    if (value == whole.end()) continue;
    add_form_field(form, key, canonical_json(*value));
  }
  return sha256_hex(form);
}

NoteContentDigest note_content_digest(std::string_view bytes) {
  const auto whole = sha256_digest(bytes);
  NoteContentDigest digest;
  std::copy_n(whole.begin(), digest.size(), digest.begin());
  return digest;
}

NoteFacts NoteTable::Row::facts() const {
  NoteFacts f;
  f.readable = readable;
  f.id = id;
  f.form = form;
  f.proposed_on = proposed_on;
  f.source_uid = source_uid;
  f.change_uid = change_uid;
  f.card = card;
  f.card_kind = card_kind;
  f.executed_card = executed_card;
  f.content = content;
  return f;
}

bool NoteTable::Row::same_facts(const NoteFacts& f) const {
  return f.readable == readable && f.card == card && f.id == id && f.form == form &&
         f.proposed_on == proposed_on && f.source_uid == source_uid && f.change_uid == change_uid &&
         f.card_kind == card_kind && f.executed_card == executed_card && f.content == content;
}

namespace {

// Below this many bytes of rows a table is parsed on one thread.
constexpr std::size_t kParsePieceBytes = std::size_t{64} << 10;

}  // namespace

// One line of a table as a row: its path and facts; false when the line is not a row.
bool NoteTable::parse_row(std::string_view line, std::string_view& path, Row& row) {
  // One more cell than a row holds, to tell a line with too many from a full one.
  std::array<std::string_view, kCells + 1> cells;
  std::size_t count_cells = 0;
  for (std::size_t from = 0; count_cells < cells.size();) {
    const std::size_t tab = line.find('\t', from);
    cells[count_cells++] = line.substr(from, tab == std::string_view::npos ? tab : tab - from);
    if (tab == std::string_view::npos) break;
    from = tab + 1;
  }
  // path, device, inode, size, modified, changed, readable (1 or 0), id, form digest, proposed on,
  // source uid, change uid, card (1 or 0), card kind, executed card (1 or 0), content digest
  if (count_cells != kCells || cells[0].empty()) return false;
  // The five stamp cells, as they stand in the line.
  const auto stamps = parse_stamp_cells(std::string_view(
      cells[1].data(),
      static_cast<std::size_t>(cells[5].data() + cells[5].size() - cells[1].data())));
  if (!stamps) return false;
  for (const std::size_t flag : {6, 12, 14}) {
    if (cells[flag] != "1" && cells[flag] != "0") return false;
  }
  row.stamps = *stamps;
  row.readable = cells[6] == "1";
  row.id = cells[7];
  row.form = cells[8];
  row.proposed_on = cells[9];
  row.source_uid = cells[10];
  row.change_uid = cells[11];
  row.card = cells[12] == "1";
  row.card_kind = cells[13];
  row.executed_card = cells[14] == "1";
  // Read once here, on the parse's threads: a run compares every row's digest.
  row.content = content_of_text(cells[15]);
  if (!cells[15].empty() && !row.content) return false;
  if (!row.card && !row.card_kind.empty()) return false;
  if (!row.proposed_on.empty() && !parse_ymd_date(row.proposed_on)) return false;
  if (!row.id.empty() && !is_note_id(row.id)) return false;
  path = cells[0];
  return true;
}

NoteTable NoteTable::parse(std::string text, std::int64_t written_ns) {
  NoteTable table;
  table.bytes_ = std::make_shared<const std::string>(std::move(text));
  std::string_view bytes = *table.bytes_;
  auto damaged = [] { return NoteTable(); };
  // The closing line counts the rows and proves every byte before it: a table cut short is not
  // taken for a smaller one, nor one with a changed cell for the table the run wrote.
  if (!bytes.starts_with(kHeader)) return damaged();
  const auto sealed = open_sealed_table(bytes);
  if (!sealed || sealed->body.size() < kHeader.size()) return damaged();
  const std::string_view rows = sealed->body.substr(kHeader.size());
  const std::size_t count = sealed->count;
  // A large table is cut into pieces at line ends, each parsed on its own thread into its own
  // stretch of the rows: the table is read by every run and every page of the read model.
  const std::size_t pieces =
      std::clamp<std::size_t>(rows.size() / kParsePieceBytes, 1, platform::worker_count());
  std::vector<std::size_t> starts{0};
  for (std::size_t k = 1; k < pieces; ++k) {
    const std::size_t at = rows.find('\n', std::max(starts.back(), k * rows.size() / pieces));
    if (at == std::string_view::npos || at + 1 >= rows.size()) break;
    if (at + 1 > starts.back()) starts.push_back(at + 1);
  }
  starts.push_back(rows.size());
  const std::size_t used = starts.size() - 1;
  std::vector<std::size_t> first_row(used + 1, 0);
  for (std::size_t k = 0; k < used; ++k) {
    const std::string_view piece = rows.substr(starts[k], starts[k + 1] - starts[k]);
    first_row[k + 1] =
        first_row[k] + static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n'));
  }
  if (first_row[used] != count) return damaged();
  table.rows_.resize(first_row[used]);
  std::vector<char> piece_ok(used, 0), piece_in_order(used, 1);
  platform::for_each_index(
      used,
      [&](std::size_t k) {
        std::string_view piece = rows.substr(starts[k], starts[k + 1] - starts[k]);
        for (std::size_t i = first_row[k]; !piece.empty(); ++i) {
          const std::size_t end = piece.find('\n');
          auto& [path, row] = table.rows_[i];
          if (!parse_row(piece.substr(0, end), path, row)) return;
          if (i > first_row[k] && !(table.rows_[i - 1].first < path)) piece_in_order[k] = 0;
          piece.remove_prefix(end + 1);
        }
        piece_ok[k] = 1;
      },
      1);
  for (std::size_t k = 0; k < used; ++k) {
    if (!piece_ok[k]) return damaged();
    if (!piece_in_order[k]) table.in_order_ = false;
    // The first row of a piece after the last row of the one before.
    if (k > 0 && first_row[k] < first_row[k + 1] && first_row[k] > 0 &&
        !(table.rows_[first_row[k] - 1].first < table.rows_[first_row[k]].first)) {
      table.in_order_ = false;
    }
  }
  if (!table.in_order_) {
    table.by_path_.reserve(table.rows_.size());
    for (std::size_t i = 0; i < table.rows_.size(); ++i) {
      if (!table.by_path_.try_emplace(table.rows_[i].first, i).second) return damaged();
    }
  }
  table.written_ns_ = written_ns;
  table.count_ = table.rows_.size();
  return table;
}

bool NoteTable::lay_over(std::string changes, const platform::FileStamps& table_stamps,
                         std::int64_t written_ns) {
  auto bytes = std::make_shared<const std::string>(std::move(changes));
  std::string_view text = *bytes;
  if (!text.starts_with(kChangesHeader)) return false;
  text.remove_prefix(kChangesHeader.size());
  const std::size_t table_end = text.find('\n');
  if (table_end == std::string_view::npos || !text.starts_with(kChangesTable)) return false;
  const auto stamps =
      parse_stamp_cells(text.substr(kChangesTable.size(), table_end - kChangesTable.size()));
  if (!stamps || *stamps != table_stamps) return false;
  // The closing line counts the lines and proves every byte before it: changes cut short are not
  // taken for fewer, nor a changed cell for the run's.
  const auto sealed = open_sealed_table(*bytes);
  if (!sealed) return false;
  text.remove_prefix(table_end + 1);
  const std::size_t rows_at = bytes->size() - text.size();
  if (rows_at > sealed->body.size()) return false;
  std::unordered_map<std::string_view, std::optional<Row>> changed;
  std::size_t rows = count_;
  for (std::string_view lines = sealed->body.substr(rows_at); !lines.empty();) {
    const std::size_t end = lines.find('\n');
    const std::string_view line = lines.substr(0, end);
    lines.remove_prefix(end + 1);
    std::string_view path;
    std::optional<Row> row;
    const std::size_t tab = line.find('\t');
    if (tab != std::string_view::npos && line.substr(tab + 1) == kGone) {
      path = line.substr(0, tab);
      if (path.empty()) return false;
    } else if (!parse_row(line, path, row.emplace())) {
      return false;
    }
    const bool own = find_own(path) != kNone;
    if (own && !row) --rows;
    if (!own && row) ++rows;
    if (!changed.try_emplace(path, std::move(row)).second) return false;  // one path twice
  }
  if (changed.size() != sealed->count) return false;
  changes_bytes_ = std::move(bytes);
  changed_ = std::move(changed);
  changes_written_ns_ = written_ns;
  count_ = rows;
  return true;
}

std::size_t NoteTable::find_own(std::string_view rel, std::size_t& next) const {
  if (next < rows_.size() && rows_[next].first == rel) return next++;
  std::size_t at = 0;
  if (in_order_) {
    const auto found =
        std::lower_bound(rows_.begin(), rows_.end(), rel,
                         [](const auto& row, std::string_view path) { return row.first < path; });
    if (found == rows_.end() || found->first != rel) return kNone;
    at = static_cast<std::size_t>(found - rows_.begin());
  } else {
    const auto found = by_path_.find(rel);
    if (found == by_path_.end()) return kNone;
    at = found->second;
  }
  next = at + 1;
  return at;
}

const NoteTable::Row* NoteTable::find(std::string_view rel, std::int64_t& written_ns,
                                      std::size_t& next) const {
  if (!changed_.empty()) {
    if (const auto found = changed_.find(rel); found != changed_.end()) {
      written_ns = changes_written_ns_;
      return found->second ? &*found->second : nullptr;
    }
  }
  written_ns = written_ns_;
  const std::size_t at = find_own(rel, next);
  return at == kNone ? nullptr : &rows_[at].second;
}

std::optional<std::pair<bool, std::string_view>> NoteTable::kept_load_and_id(
    std::string_view rel) const {
  std::int64_t written_ns = 0;
  std::size_t next = kNone;  // the shared place to try first is left as it is
  const Row* found = find(rel, written_ns, next);
  if (found == nullptr) return std::nullopt;
  return std::pair<bool, std::string_view>(found->readable, found->id);
}

bool NoteTable::holds_exactly(const std::vector<NoteFactsRow>& rows) const {
  if (rows.size() != count_) return false;
  for (const NoteFactsRow& row : rows) {
    if (!row.stamps) return false;
    std::int64_t written_ns = 0;
    const Row* found = find(row.rel, written_ns);
    if (found == nullptr || found->stamps != *row.stamps || !found->same_facts(row.facts)) {
      return false;
    }
  }
  return true;
}

std::optional<NoteFacts> NoteTable::trusted(std::string_view rel,
                                            const platform::FileStamps& stamps,
                                            RowTrust* trust) const {
  return trusted(rel, stamps, trust, next_);
}

std::optional<NoteFacts> NoteTable::trusted(std::string_view rel,
                                            const platform::FileStamps& stamps, RowTrust* trust,
                                            std::size_t& next) const {
  std::int64_t written_ns = 0;
  const Row* found = find(rel, written_ns, next);
  RowTrust unheeded;
  if (found == nullptr || !(trust ? *trust : unheeded).trusts(found->stamps, stamps, written_ns)) {
    return std::nullopt;
  }
  return found->facts();
}

std::optional<NoteFacts> NoteTable::same_content(std::string_view rel, std::uint64_t size,
                                                 const NoteContentDigest& content) const {
  std::int64_t written_ns = 0;
  std::size_t next = kNone;  // the shared place to try first is not this thread's to move
  const Row* found = find(rel, written_ns, next);
  if (found == nullptr || found->stamps.size != size || found->content != content) {
    return std::nullopt;
  }
  return found->facts();
}

namespace {

// Whether the table keeps a row for `row`: one with stamps whose texts fit on a line.
bool kept_in_table(const NoteFactsRow& row) {
  return row.stamps && !row.rel.empty() && fits_on_a_line(row.rel) &&
         fits_on_a_line(row.facts.source_uid) && fits_on_a_line(row.facts.change_uid) &&
         fits_on_a_line(row.facts.card_kind);
}

// Appends the row's line (kept_in_table(row) holds).
void append_row_line(std::string& text, const NoteFactsRow& row) {
  const auto content = content_text(row.facts.content);
  text += row.rel;
  text += '\t';
  append_stamp_cells(text, *row.stamps);
  for (const std::string_view cell :
       {std::string_view(row.facts.readable ? "1" : "0"), std::string_view(row.facts.id),
        std::string_view(row.facts.form), std::string_view(row.facts.proposed_on),
        std::string_view(row.facts.source_uid), std::string_view(row.facts.change_uid),
        std::string_view(row.facts.card ? "1" : "0"), std::string_view(row.facts.card_kind),
        std::string_view(row.facts.executed_card ? "1" : "0"),
        std::string_view(content.data(), row.facts.content ? content.size() : 0)}) {
    text += '\t';
    text += cell;
  }
  text += '\n';
}

}  // namespace

std::string note_table_text(const std::vector<NoteFactsRow>& rows) {
  // A large vault's lines are made a stretch of rows at a time on the machine's cores, then
  // joined in order.
  constexpr std::size_t kStretch = 2048;
  const std::size_t stretches = (rows.size() + kStretch - 1) / kStretch;
  std::vector<std::string> made(stretches);
  std::vector<std::size_t> counts(stretches, 0);
  platform::for_each_index(
      stretches,
      [&](std::size_t at) {
        const std::size_t from = at * kStretch;
        const std::size_t end = std::min(rows.size(), from + kStretch);
        // About a row's length, so that the text is not copied as it grows.
        made[at].reserve((end - from) * 192);
        for (std::size_t i = from; i < end; ++i) {
          if (!kept_in_table(rows[i])) continue;
          append_row_line(made[at], rows[i]);
          ++counts[at];
        }
      },
      1);
  std::size_t size = kHeader.size() + 32;
  std::size_t count = 0;
  for (std::size_t at = 0; at < stretches; ++at) {
    size += made[at].size();
    count += counts[at];
  }
  std::string text(kHeader);
  text.reserve(size + 64);
  for (std::string& lines : made) {
    text += lines;
    lines = std::string();
  }
  text += table_end_line(text, count);
  return text;
}

std::optional<std::string> NoteTable::changes_text(const std::vector<NoteFactsRow>& rows,
                                                   const platform::FileStamps& table_stamps) const {
  const std::size_t most = std::max(kFewestChanges, rows_.size() / kChangesShare);
  std::string text(kChangesHeader);
  text += kChangesTable;
  append_stamp_cells(text, table_stamps);
  text += '\n';
  std::vector<char> listed(rows_.size(), 0);
  std::size_t count = 0;
  auto gone = [&](std::string_view path) {
    text.append(path).append(1, '\t').append(kGone).append(1, '\n');
    return ++count <= most;
  };
  for (const NoteFactsRow& row : rows) {
    const std::size_t at = find_own(row.rel);
    if (at != kNone) {
      listed[at] = 1;
      // A row kept as it is stays out (the table kept it, so it fits), unless it was too close
      // to the table's write to be trusted from it: in the changes, written later, it may be.
      const Row& own = rows_[at].second;
      if (row.stamps && own.stamps == *row.stamps && own.same_facts(row.facts) &&
          RowTrust::settled(own.stamps, written_ns_)) {
        continue;
      }
    }
    if (!kept_in_table(row)) {
      if (at != kNone && !gone(row.rel)) return std::nullopt;
      continue;
    }
    append_row_line(text, row);
    if (++count > most) return std::nullopt;
  }
  for (std::size_t at = 0; at < rows_.size(); ++at) {
    if (!listed[at] && !gone(rows_[at].first)) return std::nullopt;
  }
  text += table_end_line(text, count);
  return text;
}

fs::path note_table_path(const fs::path& root) { return root / "state" / kTableName; }

fs::path note_table_changes_path(const fs::path& root) { return root / "state" / kChangesName; }

NoteTable read_note_table_files(const fs::path& root) {
  auto file = read_state_file(note_table_path(root));
  if (!file) return NoteTable();
  NoteTable table = NoteTable::parse(std::move(file->bytes), file->stamps.modified_ns);
  if (auto changes = read_state_file(note_table_changes_path(root))) {
    table.lay_over(std::move(changes->bytes), file->stamps, changes->stamps.modified_ns);
  }
  return table;
}

namespace {

// The path, load and id cells of a table row (path, five stamp cells, readable, id, ...), without
// the other cells; false for a line that is not such a row. Every row of the table is read so,
// each time a write looks at its note's id: the cells are found in place, tab by tab.
bool hint_of_row(std::string_view line, std::string_view& path, bool& loads, std::string_view& id) {
  const char* const end = line.data() + line.size();
  const auto next_tab = [end](const char* from) {
    return static_cast<const char*>(std::memchr(from, '\t', static_cast<std::size_t>(end - from)));
  };
  const char* tab = next_tab(line.data());
  if (tab == nullptr || tab == line.data()) return false;
  path = std::string_view(line.data(), static_cast<std::size_t>(tab - line.data()));
  for (int stamp = 0; stamp < 5; ++stamp) {
    tab = next_tab(tab + 1);
    if (tab == nullptr) return false;
  }
  // The readable cell is one "1" or "0".
  if (end - tab < 3 || (tab[1] != '1' && tab[1] != '0') || tab[2] != '\t') return false;
  loads = tab[1] == '1';
  const char* const id_end = next_tab(tab + 3);
  if (id_end == nullptr) return false;
  id = std::string_view(tab + 3, static_cast<std::size_t>(id_end - tab - 3));
  return true;
}

// The bytes read at once while scanning a table for hints: the buffer is reused, so the scan
// touches this much memory however large the table is.
constexpr std::size_t kScanStretch = 32 * 1024;

// The lines of `file`, each handed to `take` without its "\n" (a last line without one too),
// read a stretch at a time into `buffer` (grown for a line longer than it). False when a read
// fails.
template <class Take>
bool scan_lines(platform::ChunkedFile& file, std::string& buffer, const Take& take) {
  if (buffer.size() < kScanStretch) buffer.resize(kScanStretch);
  std::size_t have = 0;
  for (;;) {
    if (have == buffer.size()) buffer.resize(buffer.size() * 2);
    const auto got = file.read(std::span<char>(buffer.data() + have, buffer.size() - have));
    if (!got) return false;
    const bool end = *got == 0;
    have += *got;
    const std::string_view text(buffer.data(), have);
    std::size_t from = 0;
    for (std::size_t line_end; (line_end = text.find('\n', from)) != std::string_view::npos;
         from = line_end + 1) {
      take(text.substr(from, line_end - from));
    }
    if (end) {
      if (from < have) take(text.substr(from));
      return true;
    }
    std::memmove(buffer.data(), buffer.data() + from, have - from);
    have -= from;
  }
}

}  // namespace

bool scan_note_id_hints(
    const fs::path& root,
    const std::function<void(std::string_view, std::optional<NoteIdHint>)>& take) {
  auto file = platform::ChunkedFile::open(note_table_path(root));
  if (!file || file->stamps().size > kStateFileLimit) return false;
  // The changes are few (the table is written anew past a share of its rows): read whole, and
  // judged before the table's rows are handed, so a changes file that cannot be read lays
  // nothing over.
  std::string changes;
  std::string_view changed_rows;
  if (auto read = read_state_file(note_table_changes_path(root))) {
    changes = std::move(read->bytes);
    std::string_view text = changes;
    const std::size_t table_end = text.find('\n', kChangesHeader.size());
    if (text.starts_with(kChangesHeader) && table_end != std::string_view::npos &&
        text.substr(kChangesHeader.size()).starts_with(kChangesTable)) {
      const std::size_t cells = kChangesHeader.size() + kChangesTable.size();
      const auto stamps = parse_stamp_cells(text.substr(cells, table_end - cells));
      if (stamps && *stamps == file->stamps()) changed_rows = text.substr(table_end + 1);
    }
  }
  auto hand_row = [&](std::string_view line, bool in_changes) {
    std::string_view path, id;
    bool loads = false;
    if (hint_of_row(line, path, loads, id)) {
      take(path, NoteIdHint(loads, id));
    } else if (in_changes && line.size() > kGone.size() && line.ends_with(kGone) &&
               line[line.size() - kGone.size() - 1] == '\t') {
      take(line.substr(0, line.size() - kGone.size() - 1), std::nullopt);
    }
  };
  std::string buffer;
  bool header_seen = false, header_good = false;
  const bool read = scan_lines(*file, buffer, [&](std::string_view line) {
    if (!header_seen) {
      header_seen = true;
      header_good = line == kHeader.substr(0, kHeader.size() - 1);
    } else if (header_good) {
      hand_row(line, false);
    }
  });
  if (!read || !header_good) return false;
  while (!changed_rows.empty()) {
    const std::size_t end = std::min(changed_rows.find('\n'), changed_rows.size());
    hand_row(changed_rows.substr(0, end), true);
    changed_rows.remove_prefix(std::min(end + 1, changed_rows.size()));
  }
  return true;
}

NoteFacts read_note_facts(const fs::path& path) { return facts_of(load_note_shared(path).get()); }

fs::path ListedNotePath::operator*() const {
  if (whole_) return *whole_;
  if (folder_) return *folder_ / platform::path_from_utf8(name_);
  return {};
}

NoteFactsReader::NoteFactsReader(const fs::path& root) : run_(run_table(root)) {}

std::size_t NoteFactsReader::folder_of(std::string_view rel, const ListedNotePath& path) {
  if (path.whole() == nullptr && path.folder() == nullptr) return kNoFolder;
  // The name as the path holds it (its bytes after the last "/"), read without making a path.
  const platform::PathTextView name =
      path.whole() ? platform::path_name_utf8(*path.whole()) : platform::PathTextView(path.name());
  const std::size_t slash = rel.find('/');
  if (slash == std::string_view::npos || slash == 0 ||
      rel.find('/', slash + 1) != std::string_view::npos || name != rel.substr(slash + 1)) {
    return kNoFolder;
  }
  const std::string_view folder = rel.substr(0, slash);
  auto held = std::find_if(folders_.begin(), folders_.end(),
                           [&](const auto& f) { return f.first == folder; });
  if (held == folders_.end()) {
    folders_.emplace_back(
        std::string(folder),
        platform::FolderHandle(path.whole() ? path.whole()->parent_path() : *path.folder()));
    held = std::prev(folders_.end());
  }
  if (!held->second.is_open()) return kNoFolder;
  return static_cast<std::size_t>(held - folders_.begin());
}

std::optional<platform::FileStamps> NoteFactsReader::stamps_in(std::size_t folder,
                                                               std::string_view rel,
                                                               const ListedNotePath& path) const {
  // A note whose stamps cannot be told has no kept facts to take: it is read, as a changed one.
  const auto known = [](platform::Look<platform::FileStamps> look) {
    return look.is_there() ? std::optional(std::move(look).value()) : std::nullopt;
  };
  if (folder == kNoFolder) return known(platform::regular_file_stamps(*path));
  // One buffer per thread for the name: a vault's notes are looked at by the ten thousand.
  thread_local std::string name;
  name.assign(rel.substr(rel.find('/') + 1));
  return known(folders_[folder].second.regular_file_stamps(name));
}

bool NoteFactsReader::take_kept(NoteFactsRow& row, std::optional<platform::FileStamps> looked,
                                bool* from_run) {
  RunNoteTable* run = static_cast<RunNoteTable*>(run_.get());
  bool run_kept = false;
  const bool kept = take_kept_apart(row, std::move(looked), run_kept, nullptr, run->trust);
  if (from_run && run_kept) *from_run = true;
  return kept;
}

bool NoteFactsReader::take_kept_apart(NoteFactsRow& row, std::optional<platform::FileStamps> looked,
                                      bool& from_run, std::size_t* next, RowTrust& trust) const {
  row.stamps = std::move(looked);
  const RunNoteTable* run = static_cast<const RunNoteTable*>(run_.get());
  if (!row.stamps) return false;
  if (auto fresh = run->fresh.find(row.rel);
      fresh != run->fresh.end() && fresh->second->stamps == row.stamps) {
    row.facts = fresh->second->facts;
    from_run = true;
    return true;
  }
  if (auto kept = next ? run->read.trusted(row.rel, *row.stamps, &trust, *next)
                       : run->read.trusted(row.rel, *row.stamps, &trust)) {
    row.facts = std::move(*kept);
    return true;
  }
  return false;
}

void NoteFactsReader::keep_fresh(std::shared_ptr<const std::vector<NoteFactsRow>> rows) {
  RunNoteTable* run = static_cast<RunNoteTable*>(run_.get());
  // The rows of the last rows() are those of the whole listing: a path it did not list is no
  // note any more, and the facts the listing took from notes or from the run are all it keeps.
  run->fresh.clear();
  run->fresh_made = fresh_at_.empty();
  run->fresh_rows = fresh_at_.empty() ? nullptr : std::move(rows);
  run->fresh_at = std::move(fresh_at_);
  fresh_at_.clear();
}

NoteFactsRow NoteFactsReader::row(std::string rel, const fs::path& path) {
  static_cast<RunNoteTable*>(run_.get())->make_fresh();
  NoteFactsRow row{&path, std::move(rel), {}, std::nullopt};
  if (take_kept(row, stamps_in(folder_of(row.rel, row.path), row.rel, row.path))) return row;
  // Looked at before it is read: a change after the look leaves stamps that differ next time.
  const auto text = read_note(path);
  row.facts = facts_of_text(static_cast<const RunNoteTable*>(run_.get())->read, row.rel,
                            text ? &*text : nullptr,
                            [&] { return facts_of(load_note_shared(path).get()); });
  return row;
}

std::optional<std::pair<bool, std::string_view>> NoteFactsReader::kept_load_and_id(
    std::string_view rel) const {
  const auto* run = static_cast<const RunNoteTable*>(run_.get());
  if (!run->usable) return std::nullopt;
  return run->read.kept_load_and_id(rel);
}

std::vector<NoteFactsRow> NoteFactsReader::rows(std::span<const NoteRef> notes) {
  static_cast<RunNoteTable*>(run_.get())->make_fresh();
  // Every note is looked at, on the machine's cores, before any is read.
  std::vector<std::size_t> folders(notes.size());
  for (std::size_t i = 0; i < notes.size(); ++i) {
    folders[i] = folder_of(notes[i].rel, notes[i].path);
  }
  std::vector<std::optional<platform::FileStamps>> looked(notes.size());
  platform::for_each_index(
      notes.size(),
      [&](std::size_t i) { looked[i] = stamps_in(folders[i], notes[i].rel, notes[i].path); },
      kLooksPerThread);
  // The rows are made and their kept facts taken a stretch at a time on the machine's cores; what
  // each stretch found is joined in order.
  std::vector<NoteFactsRow> out(notes.size());
  struct Taken {
    std::vector<std::size_t> to_read, from_run;
    RowTrust trust;
  };
  const std::size_t stretches = (notes.size() + kTakeStretch - 1) / kTakeStretch;
  std::vector<Taken> taken(stretches);
  platform::for_each_index(
      stretches,
      [&](std::size_t at) {
        Taken& mine = taken[at];
        std::size_t next = 0;
        const std::size_t end = std::min(notes.size(), (at + 1) * kTakeStretch);
        for (std::size_t i = at * kTakeStretch; i < end; ++i) {
          out[i] = {notes[i].path, std::string(notes[i].rel), {}, std::nullopt};
          bool from_run = false;
          if (!take_kept_apart(out[i], std::move(looked[i]), from_run, &next, mine.trust)) {
            mine.to_read.push_back(i);
          } else if (from_run) {
            mine.from_run.push_back(i);
          }
        }
      },
      1);
  std::vector<std::size_t> to_read;
  fresh_at_.clear();
  RunNoteTable* run = static_cast<RunNoteTable*>(run_.get());
  for (const Taken& mine : taken) {
    to_read.insert(to_read.end(), mine.to_read.begin(), mine.to_read.end());
    fresh_at_.insert(fresh_at_.end(), mine.from_run.begin(), mine.from_run.end());
    run->trust.join(mine.trust);
  }
  // The notes the run has read already come from its cache; the others are read and parsed on
  // the machine's cores, and their texts kept for the run here when they are few (the notes
  // changed since the last run, which the passes after the listing read again). A first run
  // reads every note of the vault here and most of them never again: tens of thousands of texts
  // held for the run would sit beside the journal's fold at its peak, so the few that a later
  // pass loads are read again then.
  const bool keep = note_read_scope_active() && to_read.size() <= kMostTextsKept;
  std::vector<std::shared_ptr<CachedNoteFile>> files(to_read.size());
  std::vector<char> read_now(to_read.size(), 0);
  // A note that holds the bytes the table kept facts of is not parsed: a copied vault's notes
  // all carry new stamps, and most of them the same bytes.
  const NoteTable& table = run->read;
  auto take_facts = [&table](NoteFactsRow& row, CachedNoteFile& file) {
    row.facts = facts_of_text(table, row.rel, file.text ? &*file.text : nullptr,
                              [&] { return facts_of(marked_note_of(file).get()); });
  };
  platform::for_each_index(to_read.size(), [&](std::size_t k) {
    NoteFactsRow& row = out[to_read[k]];
    // Made here, on the note's thread: the listing keeps no path of its own.
    const fs::path path = *row.path;
    files[k] = find_cached_note_file(path);
    if (files[k]) {
      take_facts(row, *files[k]);
      return;
    }
    read_now[k] = 1;
    const auto read = read_note_file_unparsed(path);
    take_facts(row, *read);
    if (!keep) return;
    // Kept for the run as its text only: the facts are what a listing needs, and the few notes
    // a later pass loads are parsed again then. The parses of a whole vault held at once would
    // take several times the vault's bytes.
    auto text = std::make_shared<CachedNoteFile>();
    text->text = std::move(read->text);
    text->identity = read->identity;
    files[k] = std::move(text);
  });
  for (std::size_t k = 0; k < to_read.size(); ++k) {
    const NoteFactsRow& row = out[to_read[k]];
    if (keep && read_now[k]) keep_cached_note_file(*row.path, std::move(files[k]));
    if (row.stamps) fresh_at_.push_back(to_read[k]);
  }
  return out;
}

std::optional<platform::FileStamps> note_table_holding(const fs::path& root,
                                                       const std::vector<NoteFactsRow>& rows) {
  const auto run = run_table(root);
  if (!run->usable || !run->read_stamps || !run->read.holds_exactly(rows)) return std::nullopt;
  return run->read_stamps;
}

void save_note_table(const fs::path& root, const std::vector<NoteFactsRow>& rows) {
  const auto run = run_table(root);
  // Rows kept out by their closeness to the last write are written again once they are old
  // enough to be trusted from a file written now.
  const bool settle = run->trust.worth_rewriting();
  // Most runs find every note as the table has it: no text is then made.
  if (run->usable && run->read_is_file && run->read.holds_exactly(rows) && !settle) return;
  auto wrote = [&] {
    run->read_stamps.reset();   // not known without looking again
    run->read_is_file = false;  // `read` is the table before this write
    run->trust.rewritten();
  };
  // A few changed rows are written alone, over the table file as it was read.
  if (run->usable && run->table_stamps) {
    if (auto changes = run->read.changes_text(rows, *run->table_stamps)) {
      if (*changes == run->changes && !settle) return;
      if (write_state_file_atomic(root, kChangesName, *changes)) {
        run->changes = std::move(*changes);
        wrote();
      }
      return;
    }
  }
  std::string text = note_table_text(rows);
  const bool whole_is_file = run->usable && run->changes.empty() &&
                             text == (run->table_stamps ? run->read.text() : run->written);
  if (whole_is_file && !settle) return;
  if (write_state_file_atomic(root, kTableName, text)) {
    // The changes name the table file they lie over: with it replaced they no longer apply.
    std::error_code ec;
    (void)platform::remove_entry(note_table_changes_path(root));
    run->written = std::move(text);
    run->changes.clear();
    run->table_stamps.reset();
    run->usable = true;
    wrote();
  }
}

}  // namespace brisol::vault
