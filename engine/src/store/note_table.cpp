#include "store/note_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <utility>

#include "platform/parallel.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "store/canonical_json.hpp"
#include "store/civil.hpp"
#include "store/dates.hpp"
#include "store/ids.hpp"
#include "store/json_value.hpp"
#include "store/note.hpp"
#include "store/note_cache.hpp"
#include "store/stamp_cells.hpp"
#include "store/state_file.hpp"
#include "store/text_forms.hpp"

namespace brisol::inline store {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTableName = ".note-table";
constexpr std::string_view kHeader = "brisol note table 3\n";
constexpr std::size_t kCells = 15;  // of a row
// Fewer notes than this per thread are looked at on one.
constexpr std::size_t kLooksPerThread = 1024;

// The digest input: each field as its name and value text, both length-prefixed, so that no
// two different field lists give the same text.
void add_form_field(std::string& form, std::string_view name, std::string_view value) {
  if (name == "judgment" || value == "null") return;
  char digits[24];
  for (const std::string_view part : {name, value}) {
    const auto end = std::to_chars(digits, digits + sizeof digits, part.size()).ptr;
    form.append(digits, end).push_back(':');
    form.append(part);
  }
}

bool fits_on_a_line(std::string_view text) {
  return text.find_first_of("\t\n\r") == std::string_view::npos;
}

// A run's view of the table: the table as read, and the facts this process took from notes.
struct RunNoteTable {
  std::string written;                              // the text this run wrote, once it wrote one
  std::optional<platform::FileStamps> read_stamps;  // of the file read, when usable
  bool read_is_file = true;  // `read` holds what the file holds (until this run writes it)
  bool usable = false;
  NoteTable read;
  std::unordered_map<std::string, std::pair<platform::FileStamps, NoteFacts>> fresh;
  // The oldest stamp of a row that matched the table but was too close to its write.
  std::optional<std::int64_t> oldest_racy_ns;
};

std::shared_ptr<RunNoteTable> load_run_table(const fs::path& root) {
  auto run = std::make_shared<RunNoteTable>();
  auto file = platform::read_whole_file(note_table_path(root));
  if (file) {
    const bool empty_table = file->bytes == fmt::format("{}end\t0\n", kHeader);
    run->read = NoteTable::parse(std::move(file->bytes), file->stamps.modified_ns);
    run->usable = !run->read.empty() || empty_table;
    if (run->usable) run->read_stamps = file->stamps;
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
  facts.loads = true;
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

std::optional<std::int64_t> number_at(std::string_view text) {
  std::int64_t value = 0;
  const auto end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || at != end) return std::nullopt;
  return value;
}

}  // namespace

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

std::string known_form_digest(const JournalIndexFields& fields) {
  std::string form;
  for (const JournalIndexField& field : fields) add_form_field(form, field.name, field.value);
  return sha256_hex(form);
}

NoteFacts NoteTable::Row::facts() const {
  NoteFacts f;
  f.loads = loads;
  f.id = id;
  f.form = form;
  f.proposed_on = proposed_on;
  f.source_uid = source_uid;
  f.change_uid = change_uid;
  f.card = card;
  f.card_kind = card_kind;
  f.executed_card = executed_card;
  return f;
}

bool NoteTable::Row::same_facts(const NoteFacts& f) const {
  return f.loads == loads && f.card == card && f.id == id && f.form == form &&
         f.proposed_on == proposed_on && f.source_uid == source_uid && f.change_uid == change_uid &&
         f.card_kind == card_kind && f.executed_card == executed_card;
}

namespace {

// Below this many bytes of rows a table is parsed on one thread.
constexpr std::size_t kParsePieceBytes = std::size_t{256} << 10;

}  // namespace

NoteTable NoteTable::parse(std::string text, std::int64_t written_ns) {
  NoteTable table;
  table.bytes_ = std::make_shared<const std::string>(std::move(text));
  std::string_view bytes = *table.bytes_;
  auto damaged = [] { return NoteTable(); };
  if (!bytes.starts_with(kHeader)) return damaged();
  bytes.remove_prefix(kHeader.size());
  // The closing line counts the rows: a table cut short is not taken for a smaller one.
  if (!bytes.ends_with('\n')) return damaged();
  const std::size_t last = bytes.rfind('\n', bytes.size() - 2);
  const std::size_t closing_at = last == std::string_view::npos ? 0 : last + 1;
  const std::string_view closing = bytes.substr(closing_at, bytes.size() - closing_at - 1);
  if (!closing.starts_with("end\t")) return damaged();
  const auto count = number_at(closing.substr(4));
  const std::string_view rows = bytes.substr(0, closing_at);
  if (!count || *count < 0) return damaged();
  // One line of the table as a row: its path and facts; false when the line is not a row.
  auto parse_row = [](std::string_view line, std::string_view& path, Row& row) {
    // One more cell than a row holds, to tell a line with too many from a full one.
    std::array<std::string_view, kCells + 1> cells;
    std::size_t count_cells = 0;
    for (std::size_t from = 0; count_cells < cells.size();) {
      const std::size_t tab = line.find('\t', from);
      cells[count_cells++] = line.substr(from, tab == std::string_view::npos ? tab : tab - from);
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
    // path, device, inode, size, modified, changed, loads (1 or 0), id, form digest, proposed on,
    // source uid, change uid, card (1 or 0), card kind, executed card (1 or 0)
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
    row.loads = cells[6] == "1";
    row.id = cells[7];
    row.form = cells[8];
    row.proposed_on = cells[9];
    row.source_uid = cells[10];
    row.change_uid = cells[11];
    row.card = cells[12] == "1";
    row.card_kind = cells[13];
    row.executed_card = cells[14] == "1";
    if (!row.card && !row.card_kind.empty()) return false;
    if (!row.proposed_on.empty() && !parse_ymd_date(row.proposed_on)) return false;
    if (!row.id.empty() && !is_note_id(row.id)) return false;
    path = cells[0];
    return true;
  };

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
  if (first_row[used] != static_cast<std::size_t>(*count)) return damaged();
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
  return table;
}

const NoteTable::Row* NoteTable::find(std::string_view rel) const {
  if (next_ < rows_.size() && rows_[next_].first == rel) return &rows_[next_++].second;
  std::size_t at = 0;
  if (in_order_) {
    const auto found =
        std::lower_bound(rows_.begin(), rows_.end(), rel,
                         [](const auto& row, std::string_view path) { return row.first < path; });
    if (found == rows_.end() || found->first != rel) return nullptr;
    at = static_cast<std::size_t>(found - rows_.begin());
  } else {
    const auto found = by_path_.find(rel);
    if (found == by_path_.end()) return nullptr;
    at = found->second;
  }
  next_ = at + 1;
  return &rows_[at].second;
}

bool NoteTable::holds_exactly(const std::vector<NoteFactsRow>& rows) const {
  if (rows.size() != rows_.size()) return false;
  for (const NoteFactsRow& row : rows) {
    if (!row.stamps) return false;
    const Row* found = find(row.rel);
    if (found == nullptr || found->stamps != *row.stamps || !found->same_facts(row.facts)) {
      return false;
    }
  }
  return true;
}

std::optional<NoteFacts> NoteTable::trusted(std::string_view rel,
                                            const platform::FileStamps& stamps, bool* racy) const {
  const Row* found = find(rel);
  if (found == nullptr || found->stamps != stamps) return std::nullopt;
  if (!platform::settled_before(stamps, written_ns_)) {
    if (racy) *racy = true;
    return std::nullopt;
  }
  return found->facts();
}

std::string note_table_text(const std::vector<NoteFactsRow>& rows) {
  std::string text(kHeader);
  // About a row's length, so that the text of a large vault is not copied as it grows.
  text.reserve(kHeader.size() + rows.size() * 192);
  std::size_t count = 0;
  for (const NoteFactsRow& row : rows) {
    if (!row.stamps || row.rel.empty() || !fits_on_a_line(row.rel) ||
        !fits_on_a_line(row.facts.source_uid) || !fits_on_a_line(row.facts.change_uid) ||
        !fits_on_a_line(row.facts.card_kind)) {
      continue;
    }
    text += row.rel;
    text += '\t';
    append_stamp_cells(text, *row.stamps);
    for (const std::string_view cell :
         {std::string_view(row.facts.loads ? "1" : "0"), std::string_view(row.facts.id),
          std::string_view(row.facts.form), std::string_view(row.facts.proposed_on),
          std::string_view(row.facts.source_uid), std::string_view(row.facts.change_uid),
          std::string_view(row.facts.card ? "1" : "0"), std::string_view(row.facts.card_kind),
          std::string_view(row.facts.executed_card ? "1" : "0")}) {
      text += '\t';
      text += cell;
    }
    text += '\n';
    ++count;
  }
  fmt::format_to(std::back_inserter(text), "end\t{}\n", count);
  return text;
}

fs::path note_table_path(const fs::path& root) { return root / "state" / kTableName; }

NoteFactsReader::NoteFactsReader(const fs::path& root) : run_(run_table(root)) {}

std::size_t NoteFactsReader::folder_of(std::string_view rel, const fs::path& path) {
  // The name as the path holds it (its bytes after the last "/"), read without making a path.
  const platform::PathTextView name = platform::path_name_utf8(path);
  const std::size_t slash = rel.find('/');
  if (slash == std::string_view::npos || slash == 0 ||
      rel.find('/', slash + 1) != std::string_view::npos || name != rel.substr(slash + 1)) {
    return kNoFolder;
  }
  const std::string_view folder = rel.substr(0, slash);
  auto held = std::find_if(folders_.begin(), folders_.end(),
                           [&](const auto& f) { return f.first == folder; });
  if (held == folders_.end()) {
    folders_.emplace_back(std::string(folder), platform::FolderHandle(path.parent_path()));
    held = std::prev(folders_.end());
  }
  if (!held->second.is_open()) return kNoFolder;
  return static_cast<std::size_t>(held - folders_.begin());
}

std::optional<platform::FileStamps> NoteFactsReader::stamps_in(std::size_t folder,
                                                               std::string_view rel,
                                                               const fs::path& path) const {
  if (folder == kNoFolder) return platform::regular_file_stamps(path);
  // One buffer per thread for the name: a vault's notes are looked at by the ten thousand.
  thread_local std::string name;
  name.assign(rel.substr(rel.find('/') + 1));
  return folders_[folder].second.regular_file_stamps(name);
}

bool NoteFactsReader::take_kept(NoteFactsRow& row, std::optional<platform::FileStamps> looked) {
  row.stamps = std::move(looked);
  RunNoteTable* run = static_cast<RunNoteTable*>(run_.get());
  if (!row.stamps) return false;
  if (auto fresh = run->fresh.find(row.rel);
      fresh != run->fresh.end() && fresh->second.first == *row.stamps) {
    row.facts = fresh->second.second;
    return true;
  }
  bool racy = false;
  if (auto kept = run->read.trusted(row.rel, *row.stamps, &racy)) {
    row.facts = std::move(*kept);
    return true;
  }
  if (racy) {
    const std::int64_t newest = std::max(row.stamps->modified_ns, row.stamps->changed_ns);
    run->oldest_racy_ns = std::min(run->oldest_racy_ns.value_or(newest), newest);
  }
  return false;
}

void NoteFactsReader::keep_fresh(const NoteFactsRow& row) {
  RunNoteTable* run = static_cast<RunNoteTable*>(run_.get());
  if (row.stamps) run->fresh.insert_or_assign(row.rel, std::pair(*row.stamps, row.facts));
}

NoteFactsRow NoteFactsReader::row(std::string rel, const fs::path& path) {
  NoteFactsRow row{&path, std::move(rel), {}, std::nullopt};
  if (take_kept(row, stamps_in(folder_of(row.rel, path), row.rel, path))) return row;
  // Looked at before it is read: a change after the look leaves stamps that differ next time.
  const auto note = load_note_shared(path);
  row.facts = facts_of(note.get());
  keep_fresh(row);
  return row;
}

std::vector<NoteFactsRow> NoteFactsReader::rows(std::span<const NoteRef> notes) {
  // Every note is looked at, on the machine's cores, before any is read.
  std::vector<std::size_t> folders(notes.size());
  for (std::size_t i = 0; i < notes.size(); ++i) {
    folders[i] = folder_of(notes[i].rel, *notes[i].path);
  }
  std::vector<std::optional<platform::FileStamps>> looked(notes.size());
  platform::for_each_index(
      notes.size(),
      [&](std::size_t i) { looked[i] = stamps_in(folders[i], notes[i].rel, *notes[i].path); },
      kLooksPerThread);
  std::vector<NoteFactsRow> out;
  out.reserve(notes.size());
  std::vector<std::size_t> to_read;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    out.push_back({notes[i].path, std::string(notes[i].rel), {}, std::nullopt});
    if (!take_kept(out.back(), std::move(looked[i]))) to_read.push_back(i);
  }
  // The notes the run has read already come from its cache; the others are read and parsed on
  // the machine's cores, and their texts kept for the run here.
  std::vector<std::shared_ptr<CachedNoteFile>> files(to_read.size());
  std::vector<bool> read_now(to_read.size(), false);
  for (std::size_t k = 0; k < to_read.size(); ++k) {
    files[k] = find_cached_note_file(*out[to_read[k]].path);
    read_now[k] = files[k] == nullptr;
  }
  platform::for_each_index(to_read.size(), [&](std::size_t k) {
    NoteFactsRow& row = out[to_read[k]];
    if (files[k]) {
      row.facts = facts_of(marked_note_of(*files[k]).get());
      return;
    }
    const auto read = read_note_file_parsed(*row.path);
    row.facts = facts_of(marked_note_of(*read).get());
    // Kept for the run as its text only: the facts are what a listing needs, and the few notes
    // a later pass loads are parsed again then. The parses of a whole vault held at once would
    // take several times the vault's bytes.
    auto text = std::make_shared<CachedNoteFile>();
    text->text = std::move(read->text);
    text->identity = read->identity;
    files[k] = std::move(text);
  });
  const bool keep = note_read_scope_active();
  for (std::size_t k = 0; k < to_read.size(); ++k) {
    const NoteFactsRow& row = out[to_read[k]];
    if (keep && read_now[k]) keep_cached_note_file(*row.path, std::move(files[k]));
    keep_fresh(row);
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
  // Most runs find every note as the table has it: the text is then not made again.
  const bool same = run->usable && run->read_is_file && run->read.holds_exactly(rows);
  std::string text = same ? std::string() : note_table_text(rows);
  const std::string_view file_text = run->read_is_file ? run->read.text() : run->written;
  if (same || (run->usable && text == file_text)) {
    // Unchanged: rewritten only to let rows kept out by their closeness to the last write be
    // trusted, once the clock says they are old enough. A clock behind the file system's (a
    // pinned test clock) never says so, and the table is then left as it is.
    if (!run->oldest_racy_ns || !platform::settled_by_now(*run->oldest_racy_ns)) return;
    if (same) text = note_table_text(rows);
  }
  if (write_state_file_atomic(root, kTableName, text)) {
    run->written = text;
    run->read_stamps.reset();   // not known without looking again
    run->read_is_file = false;  // `read` is the table before this write
    run->usable = true;
    run->oldest_racy_ns.reset();
  }
}

}  // namespace brisol::inline store
