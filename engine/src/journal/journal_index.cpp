#include "journal/journal_index.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <iterator>
#include <system_error>

#include "platform/atomic_file.hpp"
#include "platform/file_read.hpp"
#include "platform/file_system.hpp"
#include "platform/parallel.hpp"
#include "platform/platform.hpp"
#include "platform/sha_digest.hpp"
#include "text/canonical_json.hpp"
#include "text/digest.hpp"
#include "text/fast_json.hpp"
#include "text/json_value.hpp"
#include "vault/note_table.hpp"
#include "vault/state_file.hpp"
#include "vault/table_seal.hpp"

namespace brisol::journal {

namespace fs = std::filesystem;

struct JournalIndex::Storage {
  std::string bytes;                  // with simdjson's padding of zero bytes after its end
  simdjson::dom::parser parser;       // the ids and field names read point into its strings
  simdjson::dom::parser note_parser;  // for one note's entry at a time
  std::string map_bytes;  // the map read with the index; the digests it gives point into it
  // Texts kept for the index's life; a chunk never grows past its first capacity, so views into
  // it stay valid.
  std::deque<std::string> chunks;

  std::string_view keep(std::string_view text) {
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    if (chunks.empty() || chunks.back().capacity() - chunks.back().size() < text.size()) {
      chunks.emplace_back().reserve(std::max(kChunk, text.size()));
    }
    std::string& chunk = chunks.back();
    const std::size_t at = chunk.size();
    chunk.append(text);
    return std::string_view(chunk).substr(at, text.size());
  }
};

JournalIndex::JournalIndex() : storage_(std::make_unique<Storage>()) {}
JournalIndex::JournalIndex(JournalIndex&&) noexcept = default;
JournalIndex& JournalIndex::operator=(JournalIndex&&) noexcept = default;
JournalIndex::~JournalIndex() = default;

std::string_view JournalIndex::keep(std::string_view text) const { return storage_->keep(text); }

std::string_view JournalIndex::bytes_read() const {
  return std::string_view(storage_->bytes.data(), storage_->bytes.size());
}

fs::path journal_index_map_path(const fs::path& index_path) {
  return fs::path(index_path).replace_extension(".map");
}

namespace {

// 2: the closing line carries a digest of the map's own bytes (vault/table_seal.hpp).
constexpr std::string_view kMapHeader = "brisol journal index map 2\n";
constexpr std::string_view kThroughOpen = "{\"through\": ";
constexpr std::string_view kValuesOpen = ", \"values\": {";
constexpr std::size_t kDigestLength = 64;

bool field_name_order(const JournalIndexField& a, const JournalIndexField& b) {
  return a.name < b.name;
}

void settle_fields(JournalIndexFields& fields) {
  sort_keeping_last(fields, [](const JournalIndexField& f) { return f.name; });
}

template <class Notes>
void settle_notes(Notes& notes) {
  sort_keeping_last(notes, [](const auto& note) { return note.first; });
}

// The next line of `text` from `at` (without its line break), moving `at` past it; nothing when
// no whole line is left.
std::optional<std::string_view> next_line(std::string_view text, std::size_t& at) {
  const std::size_t end = text.find('\n', at);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view line = text.substr(at, end - at);
  at = end + 1;
  return line;
}

// The whole numbers and the final word of a line of the map ("12 7 40 ab.."), nothing when it
// is not that.
template <std::size_t N>
std::optional<std::array<std::size_t, N>> numbers_then_word(std::string_view line,
                                                            std::string_view& word) {
  std::array<std::size_t, N> numbers{};
  const char* at = line.data();
  const char* const end = line.data() + line.size();
  for (std::size_t& n : numbers) {
    auto [next, ec] = std::from_chars(at, end, n);
    if (ec != std::errc() || next == end || *next != ' ') return std::nullopt;
    at = next + 1;
  }
  word = std::string_view(at, static_cast<std::size_t>(end - at));
  return numbers;
}

bool is_hex_digest(std::string_view text) {
  // By table: the map holds a digest for every note of the vault.
  static constexpr auto kHex = [] {
    std::array<bool, 256> hex{};
    for (char c = '0'; c <= '9'; ++c) hex[static_cast<unsigned char>(c)] = true;
    for (char c = 'a'; c <= 'f'; ++c) hex[static_cast<unsigned char>(c)] = true;
    return hex;
  }();
  if (text.size() != kDigestLength) return false;
  bool all = true;
  for (const char c : text) all &= kHex[static_cast<unsigned char>(c)];
  return all;
}

// Lookups of ids in an index of at least kHashedNotes notes go through a hash of the ids once
// there have been more than kLookupsBeforeHash of them.
constexpr std::size_t kHashedNotes = 1024;
constexpr std::size_t kLookupsBeforeHash = 256;

}  // namespace

void JournalIndex::hash_ids() const {
  if (!by_id_.empty() || notes_.size() < kHashedNotes) return;
  by_id_.reserve(notes_.size());
  for (std::size_t i = 0; i < notes_.size(); ++i) by_id_.emplace(notes_[i].first, i);
}

JournalIndex::Note* JournalIndex::find_note(std::string_view id) const {
  // A pass over every note of the vault looks up tens of thousands of ids: halving the list
  // compares each with ids that lie all over the file's bytes, a hash finds it in a look or two.
  if (by_id_.empty() && notes_.size() >= kHashedNotes && ++lookups_ > kLookupsBeforeHash) {
    hash_ids();
  }
  if (!by_id_.empty()) {
    if (const auto at = by_id_.find(id); at != by_id_.end()) return &notes_[at->second].second;
  } else {
    auto at =
        std::lower_bound(notes_.begin(), notes_.end(), id,
                         [](const auto& note, std::string_view key) { return note.first < key; });
    if (at != notes_.end() && at->first == id) return &at->second;
  }
  auto added = added_.find(id);
  return added == added_.end() ? nullptr : &added->second;
}

void JournalIndex::read_fields(Note& note) const {
  if (note.fields_read) return;
  note.fields_read = true;
  // The entry is `"id": {..}`.
  const std::string_view value = note.entry.substr(note.key_length + 2);
  Storage& storage = *storage_;
  simdjson::dom::element root;
  simdjson::dom::object object;
  std::string value_text;
  if (fast_json_may_read(value) &&
      storage.note_parser.parse(value.data(), value.size(), true).get(root) == simdjson::SUCCESS &&
      root.get(object) == simdjson::SUCCESS) {
    for (auto field : object) {
      value_text.clear();
      append_canonical_element(value_text, field.value);
      note.fields.push_back(JournalIndexField{keep(field.key), keep(value_text)});
    }
  } else if (auto parsed = parse_json(value); parsed && parsed->is_object()) {
    for (const auto& [field, item] : parsed->items()) {
      note.fields.push_back(JournalIndexField{keep(field), keep(canonical_json(item))});
    }
  }
  settle_fields(note.fields);
}

const JournalIndexFields* JournalIndex::find(std::string_view id) const {
  Note* note = find_note(id);
  if (note == nullptr) return nullptr;
  read_fields(*note);
  return &note->fields;
}

std::optional<std::string_view> JournalIndex::fields_digest(std::string_view id,
                                                            FieldsDigest digest) const {
  Note* note = find_note(id);
  if (note == nullptr) return std::nullopt;
  if (note->digest.empty()) {
    read_fields(*note);
    note->digest = keep(digest(note->fields));
  }
  return note->digest;
}

std::vector<std::optional<std::string_view>> JournalIndex::fields_digests(
    std::span<const std::string_view> ids, FieldsDigest digest) const {
  hash_ids();
  std::vector<Note*> notes(ids.size(), nullptr);
  platform::for_each_index(ids.size(), [&](std::size_t i) { notes[i] = find_note(ids[i]); });
  // Fields still in their entry as read are read here, in turn: the reads share one parser.
  for (Note* note : notes) {
    if (note != nullptr && note->digest.empty()) read_fields(*note);
  }
  std::vector<std::string> made(ids.size());
  platform::for_each_index(ids.size(), [&](std::size_t i) {
    if (notes[i] != nullptr && notes[i]->digest.empty()) made[i] = digest(notes[i]->fields);
  });
  std::vector<std::optional<std::string_view>> out(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    Note* note = notes[i];
    if (note == nullptr) continue;
    // An id asked twice was made twice: the first is kept.
    if (note->digest.empty()) note->digest = keep(made[i]);
    out[i] = note->digest;
  }
  return out;
}

JournalIndexFields& JournalIndex::note_fields(std::string_view id) {
  Note* note = find_note(id);
  if (note == nullptr) {
    values_changed_ = true;
    note = &added_.emplace(keep(id), Note{}).first->second;
  }
  read_fields(*note);
  return note->fields;
}

void JournalIndex::add_note(std::string_view id) { (void)note_fields(id); }

bool JournalIndex::set(std::string_view id, std::string_view field, std::string_view value) {
  JournalIndexFields& fields = note_fields(id);
  auto at = std::lower_bound(fields.begin(), fields.end(), JournalIndexField{field, {}},
                             field_name_order);
  if (at != fields.end() && at->name == field) {
    if (at->value == value) return false;
    at->value = keep(value);
  } else {
    fields.insert(at, JournalIndexField{keep(field), keep(value)});
  }
  Note& note = *find_note(id);
  note.entry = {};
  note.digest = {};
  values_changed_ = true;
  return true;
}

void JournalIndexBuilder::set(std::string_view id, std::string_view field, std::string_view value) {
  auto note = note_at_.find(id);
  if (note == note_at_.end()) {
    const std::string_view kept = index_.keep(id);
    note = note_at_.emplace(kept, notes_.size()).first;
    notes_.emplace_back(kept, JournalIndexFields{});
  }
  JournalIndexFields& fields = notes_[note->second].second;
  // A note has a handful of fields: a look along them beats keeping them sorted.
  for (JournalIndexField& known : fields) {
    if (known.name != field) continue;
    if (known.value != value) known.value = index_.keep(value);
    return;
  }
  auto name = names_.find(field);
  if (name == names_.end()) name = names_.insert(index_.keep(field)).first;
  fields.push_back(JournalIndexField{*name, index_.keep(value)});
}

JournalIndex JournalIndexBuilder::finish() && {
  std::vector<JournalIndexBuilder> one;
  one.push_back(std::move(*this));
  return finish(std::move(one));
}

JournalIndex JournalIndexBuilder::finish(std::vector<JournalIndexBuilder> shares) {
  JournalIndex index;
  using Entry = std::pair<std::string_view, JournalIndex::Note>;
  const auto by_id = [](const Entry& a, const Entry& b) { return a.first < b.first; };
  // Each share's notes are put in order on the machine's cores, then the shares are merged: a
  // note is in one share only, so the merge gives the one order of the ids.
  std::vector<std::vector<Entry>> sorted(shares.size());
  platform::for_each_index(
      shares.size(),
      [&](std::size_t at) {
        JournalIndexBuilder& share = shares[at];
        std::vector<Entry>& notes = sorted[at];
        notes.reserve(share.notes_.size());
        for (auto& [id, fields] : share.notes_) {
          std::sort(fields.begin(), fields.end(), field_name_order);
          fields.shrink_to_fit();  // grown one field at a time: up to twice the room it needs
          notes.emplace_back(id, JournalIndex::Note{std::move(fields)});
        }
        std::sort(notes.begin(), notes.end(), by_id);
        share.note_at_.clear();
        share.notes_.clear();
      },
      1);
  std::size_t count = 0;
  for (const auto& notes : sorted) count += notes.size();
  index.notes_.reserve(count);
  std::vector<std::size_t> ends;  // of each share's run in index.notes_
  for (std::size_t at = 0; at < shares.size(); ++at) {
    // The texts move with their chunks: a chunk's characters stay where they are.
    auto& chunks = shares[at].index_.storage_->chunks;
    for (std::string& chunk : chunks) index.storage_->chunks.push_back(std::move(chunk));
    chunks.clear();
    std::move(sorted[at].begin(), sorted[at].end(), std::back_inserter(index.notes_));
    sorted[at] = {};
    ends.push_back(index.notes_.size());
  }
  // Runs merged two by two until one is left; the pairs of a round on the machine's cores.
  while (ends.size() > 1) {
    const std::size_t pairs = ends.size() / 2;
    platform::for_each_index(
        pairs,
        [&](std::size_t k) {
          const std::size_t begin = k == 0 ? 0 : ends[2 * k - 1];
          std::inplace_merge(index.notes_.begin() + static_cast<std::ptrdiff_t>(begin),
                             index.notes_.begin() + static_cast<std::ptrdiff_t>(ends[2 * k]),
                             index.notes_.begin() + static_cast<std::ptrdiff_t>(ends[2 * k + 1]),
                             by_id);
        },
        1);
    std::vector<std::size_t> merged;
    for (std::size_t at = 1; at < ends.size(); at += 2) merged.push_back(ends[at]);
    if (ends.size() % 2 == 1) merged.push_back(ends.back());
    ends = std::move(merged);
  }
  index.values_changed_ = count != 0;
  return index;
}

struct JournalIndex::Rendered {
  std::string text;  // empty: the note's entry as read is put
  std::size_t key_length = 0;
  std::string digest;  // empty: not made
};

namespace {

// A note's entry, `"id": {"field": value, ..}`, appended to `out`; the length of its key.
std::size_t append_entry(std::string& out, std::string_view id, const JournalIndexFields& fields) {
  const std::size_t start = out.size();
  append_canonical_json_text(out, id);
  const std::size_t key_length = out.size() - start;
  out += ": {";
  bool first_field = true;
  for (const JournalIndexField& field : fields) {
    if (!first_field) out += ", ";
    first_field = false;
    append_canonical_json_text(out, field.name);
    out += ": ";
    out += field.value;
  }
  out += "}";
  return key_length;
}

// Notes are handed to serialise's `prepare` this many at a time.
constexpr std::size_t kRenderStretch = 2048;

}  // namespace

template <class Put, class AtEntry, class Prepare>
void JournalIndex::serialise(Put&& put, AtEntry&& at_entry, Prepare&& prepare) const {
  std::size_t pos = 0;
  auto put_counted = [&](std::string_view piece) {
    pos += piece.size();
    put(piece);
  };
  std::string scratch;
  put_counted(kThroughOpen);
  if (through) {
    append_canonical_json_text(scratch, *through);
    put_counted(scratch);
  } else {
    put_counted("null");
  }
  put_counted(kValuesOpen);
  bool first_id = true;
  auto write_note = [&](std::string_view id, const Note& note, const Rendered* rendered) {
    if (!first_id) put_counted(", ");
    first_id = false;
    if (!note.entry.empty()) {
      at_entry(pos, note.key_length, note.entry.size(), note, rendered);
      put_counted(note.entry);
      return;
    }
    if (rendered != nullptr && !rendered->text.empty()) {
      at_entry(pos, rendered->key_length, rendered->text.size(), note, rendered);
      put_counted(rendered->text);
      return;
    }
    scratch.clear();
    const std::size_t key_length = append_entry(scratch, id, note.fields);
    at_entry(pos, key_length, scratch.size(), note, rendered);
    put_counted(scratch);
  };
  // The notes as read and those added since, merged in byte order of their ids.
  std::vector<std::pair<std::string_view, const Note*>> order;
  order.reserve(notes_.size() + added_.size());
  auto read = notes_.begin();
  auto added = added_.begin();
  while (read != notes_.end() || added != added_.end()) {
    if (added == added_.end() || (read != notes_.end() && read->first < added->first)) {
      order.emplace_back(read->first, &read->second);
      ++read;
    } else {
      order.emplace_back(added->first, &added->second);
      ++added;
    }
  }
  for (std::size_t from = 0; from < order.size(); from += kRenderStretch) {
    const std::span<const std::pair<std::string_view, const Note*>> stretch(
        order.data() + from, std::min(kRenderStretch, order.size() - from));
    const Rendered* rendered = prepare(stretch);
    for (std::size_t k = 0; k < stretch.size(); ++k) {
      write_note(stretch[k].first, *stretch[k].second, rendered ? rendered + k : nullptr);
    }
  }
  put_counted("}}");
}

std::string JournalIndex::text() const {
  std::string text;
  text.reserve(bytes_read().size() + 4096);
  serialise([&](std::string_view piece) { text += piece; }, [](auto&&...) {},
            [](auto&&) -> const Rendered* { return nullptr; });
  return text;
}

bool JournalIndex::text_is(std::string_view bytes) const {
  // text() is never empty: a first run's new index is not serialised for nothing.
  if (bytes.empty()) return false;
  std::size_t pos = 0;
  bool same = true;
  serialise(
      [&](std::string_view piece) {
        if (!same) return;
        same = bytes.substr(pos, piece.size()) == piece;
        pos += piece.size();
      },
      [](auto&&...) {}, [](auto&&) -> const Rendered* { return nullptr; });
  return same && pos == bytes.size();
}

namespace {

// The temporary file beside a state file that replaces it.
fs::path state_temp_path(const fs::path& path) {
  return path.parent_path() /
         fmt::format("{}.tmp{}", path.filename().string(), platform::current().process_id());
}

// Replaces `path` with `text` whole through a temporary file beside it.
bool replace_state_file(const fs::path& path, std::string_view text) {
  std::error_code ec = platform::make_folders(path.parent_path());
  if (ec) return false;
  return platform::replace_file_atomic(path, state_temp_path(path), text).has_value();
}

}  // namespace

void JournalIndex::save(const fs::path& index_path, FieldsDigest digest, bool write_index) const {
  // The index text is written (or compared with the bytes read) as it is made, never held whole:
  // on a long journal it is large. Only the map's lines, one per note, are gathered.
  std::string lines;
  lines.reserve((notes_.size() + added_.size()) * (kDigestLength + 24));
  std::size_t notes = 0;
  std::size_t size = 0;
  platform::Sha256Stream sum;
  // The entries and digests a stretch of notes lacks are made on the machine's cores ahead of
  // their turn (a first run's new index has them all to make). A note whose fields are still in
  // its entry as read has them read here first: that read shares the index's parser.
  std::vector<Rendered> rendered;
  const auto prepare = [&](std::span<const std::pair<std::string_view, const Note*>> stretch) {
    for (const auto& [id, note] : stretch) {
      if (note->digest.empty()) read_fields(const_cast<Note&>(*note));
    }
    rendered.assign(stretch.size(), Rendered{});
    platform::for_each_index(stretch.size(), [&](std::size_t k) {
      const auto& [id, note] = stretch[k];
      if (note->entry.empty()) {
        rendered[k].key_length = append_entry(rendered[k].text, id, note->fields);
      }
      if (note->digest.empty()) rendered[k].digest = digest(note->fields);
    });
    return static_cast<const Rendered*>(rendered.data());
  };
  const auto make = [&](const auto& put) {
    serialise(
        [&](std::string_view piece) {
          size += piece.size();
          sum.add(piece);
          put(piece);
        },
        [&](std::size_t at, std::size_t key_length, std::size_t length, const Note& note,
            const Rendered* made) {
          std::string_view note_digest = note.digest;
          std::string computed;
          if (note_digest.empty() && made != nullptr && !made->digest.empty()) {
            note_digest = made->digest;
          } else if (note_digest.empty()) {
            read_fields(const_cast<Note&>(note));
            computed = digest(note.fields);
            note_digest = computed;
          }
          // "at key_length length digest", one line per note of the vault: digit by digit.
          char digits[3 * 21];
          char* end = digits;
          for (const std::size_t number : {at, key_length, length}) {
            end = std::to_chars(end, digits + sizeof digits, number).ptr;
            *end++ = ' ';
          }
          lines.append(digits, end).append(note_digest).push_back('\n');
          ++notes;
        },
        prepare);
  };
  bool holds_text = false;
  if (write_index) {
    std::error_code ec = platform::make_folders(index_path.parent_path());
    holds_text = !ec && platform::replace_file_atomic_streamed(
                            index_path, state_temp_path(index_path),
                            [&](const platform::TextSink& put) { make(put); })
                            .has_value();
  } else {
    const std::string_view bytes = bytes_read();
    bool same = true;
    make([&](std::string_view piece) {
      same = same && bytes.substr(size - piece.size(), piece.size()) == piece;
    });
    holds_text = same && size == bytes.size();
  }
  const fs::path map_path = journal_index_map_path(index_path);
  if (!holds_text) {
    std::error_code ec;
    (void)platform::remove_entry(map_path);  // it may still match the file's old bytes
    return;
  }
  std::string through_text;
  if (through) {
    append_canonical_json_text(through_text, *through);
  } else {
    through_text = "null";
  }
  const std::size_t values_at = kThroughOpen.size() + through_text.size() + kValuesOpen.size();
  std::string map = fmt::format("{}{} {} {} {:02x}\n", kMapHeader, size, values_at, notes,
                                fmt::join(sum.finish(), ""));
  map.reserve(map.size() + lines.size() + 96);
  map += lines;
  lines = std::string();
  map += vault::table_end_line(map, notes);
  (void)replace_state_file(map_path, map);
}

// Takes the notes from the map when it was written for exactly the bytes read and every entry it
// names lies where it says, one after another, in byte order of the ids; otherwise false.
bool JournalIndex::read_map(std::string_view map_file) {
  const std::string_view bytes = bytes_read();
  if (!map_file.starts_with(kMapHeader)) return false;
  // The map proves its own bytes as the index's digest in it proves the index's: a changed
  // digest of one note's fields would hide that note's external edits.
  const auto sealed = vault::open_sealed_table(map_file);
  if (!sealed) return false;
  const std::string_view map_bytes = sealed->body;
  std::size_t at = kMapHeader.size();
  std::string_view sum;
  const auto head = next_line(map_bytes, at);
  if (!head) return false;
  const auto counts = numbers_then_word<3>(*head, sum);
  if (!counts) return false;
  const auto [size, values_at, count] = *counts;
  if (size != bytes.size() || values_at > size || values_at < kThroughOpen.size() + 4 ||
      count > size || !bytes.starts_with(kThroughOpen) ||
      bytes.substr(0, values_at).substr(values_at - kValuesOpen.size()) != kValuesOpen ||
      !is_hex_digest(sum) || sha256_hex(bytes) != sum) {
    return false;
  }
  const std::string_view through_text =
      bytes.substr(kThroughOpen.size(), values_at - kValuesOpen.size() - kThroughOpen.size());
  if (through_text != "null") {
    auto parsed = parse_json(through_text);
    if (!parsed || !parsed->is_string()) return false;
    through = parsed->get<std::string>();
  }
  std::vector<std::pair<std::string_view, Note>> notes;
  notes.reserve(count);
  std::size_t expected = values_at;
  for (std::size_t i = 0; i < count; ++i) {
    const auto line = next_line(map_bytes, at);
    if (!line) return false;
    std::string_view note_digest;
    const auto numbers = numbers_then_word<3>(*line, note_digest);
    if (!numbers || !is_hex_digest(note_digest)) return false;
    const auto [entry_at, key_length, length] = *numbers;
    if (i > 0) {
      if (bytes.substr(expected, 2) != ", ") return false;
      expected += 2;
    }
    if (entry_at != expected || key_length < 2 || length < key_length + 4 ||
        entry_at + length > size) {
      return false;
    }
    const std::string_view entry = bytes.substr(entry_at, length);
    const std::string_view key = entry.substr(0, key_length);
    if (key.front() != '"' || key.back() != '"' || entry.substr(key_length, 3) != ": {" ||
        entry.back() != '}') {
      return false;
    }
    std::string_view id = key.substr(1, key.size() - 2);
    if (id.find('"') != std::string_view::npos || id.find('\\') != std::string_view::npos) {
      auto parsed = parse_json(key);
      if (!parsed || !parsed->is_string()) return false;
      std::string text = parsed->get<std::string>();
      std::string canonical;
      append_canonical_json_text(canonical, text);
      if (canonical != key) return false;
      id = keep(text);
    }
    if (!notes.empty() && !(notes.back().first < id)) return false;
    notes.emplace_back(id, Note{{}, entry, key_length, false, note_digest});
    expected = entry_at + length;
  }
  if (bytes.substr(expected) != "}}" || at != map_bytes.size() || sealed->count != count) {
    return false;
  }
  notes_ = std::move(notes);
  return true;
}

std::optional<JournalIndex> read_journal_index(const fs::path& index_path) {
  using simdjson::dom::element_type;
  JournalIndex index;
  JournalIndex::Storage& storage = *index.storage_;
  // The bound of every derived table, from the size as looked at: a larger index is no vault's
  // and is rebuilt. (Read with the parser's padding: it is megabytes.)
  // An index that cannot be looked at is rebuilt from the journal, as a missing one.
  const auto looked = platform::regular_file_stamps(index_path);
  if (!looked.is_there() || looked.value().size > vault::kStateFileLimit) return std::nullopt;
  auto read = platform::read_whole_file(index_path, simdjson::SIMDJSON_PADDING);
  if (!read) return std::nullopt;
  storage.bytes = std::move(read->bytes);
  const std::string_view bytes(storage.bytes.data(), storage.bytes.size());
  if (auto map = vault::read_state_file(journal_index_map_path(index_path))) {
    storage.map_bytes = std::move(map->bytes);
    if (index.read_map(storage.map_bytes)) {
      index.read_with_map_ = true;
      return index;
    }
    index.through.reset();
    storage.map_bytes.clear();
  }
  // Nesting is capped below the tree reader's cap: deeper texts are left to it.
  constexpr std::size_t kDepth = 200;
  simdjson::dom::element root;
  if (fast_json_may_read(bytes) &&
      storage.parser.allocate(bytes.size(), kDepth) == simdjson::SUCCESS &&
      storage.parser.parse(storage.bytes.data(), storage.bytes.size(), false).get(root) ==
          simdjson::SUCCESS) {
    simdjson::dom::object doc;
    if (root.get(doc) != simdjson::SUCCESS) return std::nullopt;
    const auto values = last_member(doc, "values");
    simdjson::dom::object values_object;
    if (!values || values->get(values_object) != simdjson::SUCCESS) return std::nullopt;
    if (const auto through = last_member(doc, "through")) {
      if (through->type() == element_type::STRING) {
        index.through = std::string(through->get_string().value_unsafe());
      } else if (through->type() != element_type::NULL_VALUE) {
        return std::nullopt;
      }
    }
    std::vector<std::pair<std::string_view, simdjson::dom::element>> ids;
    ids.reserve(values_object.size());
    for (auto note : values_object) ids.emplace_back(note.key, note.value);
    settle_notes(ids);
    index.notes_.reserve(ids.size());
    std::string value_text;
    for (const auto& [id, element] : ids) {
      simdjson::dom::object fields_object;
      if (element.get(fields_object) != simdjson::SUCCESS) return std::nullopt;
      JournalIndexFields fields;
      fields.reserve(fields_object.size());
      for (auto field : fields_object) {
        value_text.clear();
        append_canonical_element(value_text, field.value);
        fields.push_back(JournalIndexField{field.key, storage.keep(value_text)});
      }
      settle_fields(fields);
      index.notes_.emplace_back(id, JournalIndex::Note{std::move(fields)});
    }
    return index;
  }
  // The tree reader's judgement, for the texts simdjson is not trusted with.
  auto parsed = parse_json(bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const JsonValue& doc = *parsed;
  auto values = doc.find("values");
  if (values == doc.end() || !values->is_object()) return std::nullopt;
  if (auto through = doc.find("through"); through != doc.end()) {
    if (through->is_string()) {
      index.through = through->get<std::string>();
    } else if (!through->is_null()) {
      return std::nullopt;
    }
  }
  for (const auto& [id, fields] : values->items()) {
    if (!fields.is_object()) return std::nullopt;
    JournalIndexFields kept;
    for (const auto& [field, value] : fields.items()) {
      kept.push_back(JournalIndexField{storage.keep(field), storage.keep(canonical_json(value))});
    }
    index.notes_.emplace_back(storage.keep(id), JournalIndex::Note{std::move(kept)});
  }
  return index;
}

bool canonical_texts_equal(std::string_view a, std::string_view b) {
  if (a == b) return true;
  auto va = parse_json(a);
  auto vb = parse_json(b);
  return va && vb && json_equal(*va, *vb);
}

std::string known_form_digest(const JournalIndexFields& fields) {
  std::string form;
  for (const JournalIndexField& field : fields)
    vault::add_form_field(form, field.name, field.value);
  return sha256_hex(form);
}

}  // namespace brisol::journal
