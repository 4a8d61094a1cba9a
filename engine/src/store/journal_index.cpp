/*
 * Keeps, for each note id, its fields and their values as canonical JSON texts, and moves them
 * between a JSON file and memory. Reading fills notes_, a list sorted by id; later changes edit a
 * note's fields in place or put new ids in added_, and serialise merges the two in id order. Names
 * and values are views into Storage, so they last only as long as the index that owns it. Writing
 * is separate: a caller can compare or build the text, then hand it to replace_journal_index.
 */
#include "store/journal_index.hpp"

#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <deque>
#include <system_error>

#include "platform/atomic_file.hpp"
#include "platform/platform.hpp"
#include "store/canonical_json.hpp"
#include "store/fast_json.hpp"
#include "store/json_value.hpp"

namespace brisol::inline store {

namespace fs = std::filesystem;

struct JournalIndex::Storage {
  simdjson::padded_string bytes;
  simdjson::dom::parser parser;  // the ids and field names read point into its strings
  // Texts kept for the index's life; a chunk never grows past its first capacity, so views into
  // it stay valid.
  std::deque<std::string> chunks;

  // Copies `text` into the last chunk, or into a new one when the room left is too small. A text
  // over 1 MiB gets a chunk of its own size. Nothing is freed before the index goes, so a replaced
  // value still takes up its bytes.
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

// Storage sits on the heap, so moving an index leaves the views valid. A moved-from index has no
// Storage and must not be used until assigned again.
JournalIndex::JournalIndex() : storage_(std::make_unique<Storage>()) {}
JournalIndex::JournalIndex(JournalIndex&&) noexcept = default;
JournalIndex& JournalIndex::operator=(JournalIndex&&) noexcept = default;
JournalIndex::~JournalIndex() = default;

std::string_view JournalIndex::keep(std::string_view text) { return storage_->keep(text); }

std::string_view JournalIndex::bytes_read() const {
  return std::string_view(storage_->bytes.data(), storage_->bytes.size());
}

namespace {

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

}  // namespace

// An id is in notes_ or in added_, not both, because note_fields adds one only after this search
// fails.
const JournalIndexFields* JournalIndex::find(std::string_view id) const {
  auto at =
      std::lower_bound(notes_.begin(), notes_.end(), id,
                       [](const auto& note, std::string_view key) { return note.first < key; });
  if (at != notes_.end() && at->first == id) return &at->second;
  auto added = added_.find(id);
  return added == added_.end() ? nullptr : &added->second;
}

JournalIndexFields* JournalIndex::find_mutable(std::string_view id) {
  return const_cast<JournalIndexFields*>(std::as_const(*this).find(id));
}

JournalIndexFields& JournalIndex::note_fields(std::string_view id) {
  if (JournalIndexFields* fields = find_mutable(id)) return *fields;
  values_changed_ = true;
  return added_.emplace(keep(id), JournalIndexFields{}).first->second;
}

void JournalIndex::add_note(std::string_view id) { (void)note_fields(id); }

// Returns whether anything changed; an equal value returns before a copy is kept. `value` must
// already be canonical JSON text, since serialise writes it out unescaped. Insertion at the lower
// bound keeps the names sorted for the next search.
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
  values_changed_ = true;
  return true;
}

// Hands the text to `put` piece by piece. A piece may point into `scratch`, which the next text
// overwrites, so `put` must use it before returning.
template <class Put>
void JournalIndex::serialise(Put&& put) const {
  std::string scratch;
  auto put_text = [&](std::string_view text) {
    scratch.clear();
    append_canonical_json_text(scratch, text);
    put(std::string_view(scratch));
  };
  put("{\"through\": ");
  if (through) {
    put_text(*through);
  } else {
    put("null");
  }
  put(", \"values\": {");
  bool first_id = true;
  auto write_note = [&](std::string_view id, const JournalIndexFields& fields) {
    if (!first_id) put(", ");
    first_id = false;
    put_text(id);
    put(": {");
    bool first_field = true;
    for (const JournalIndexField& field : fields) {
      if (!first_field) put(", ");
      first_field = false;
      put_text(field.name);
      put(": ");
      put(field.value);
    }
    put("}");
  };
  // The notes as read and those added since, merged in byte order of their ids.
  auto read = notes_.begin();
  auto added = added_.begin();
  while (read != notes_.end() || added != added_.end()) {
    // With ids a and c read and b added, this writes a, b, c.
    if (added == added_.end() || (read != notes_.end() && read->first < added->first)) {
      write_note(read->first, read->second);
      ++read;
    } else {
      write_note(added->first, added->second);
      ++added;
    }
  }
  put("}}");
}

std::string JournalIndex::text() const {
  std::string text;
  text.reserve(bytes_read().size() + 4096);
  serialise([&](std::string_view piece) { text += piece; });
  return text;
}

bool JournalIndex::text_is(std::string_view bytes) const {
  std::size_t pos = 0;
  bool same = true;
  serialise([&](std::string_view piece) {
    // After a mismatch `pos` may lie past the end of `bytes`, where substr would throw, so later
    // pieces are skipped.
    if (!same) return;
    same = bytes.substr(pos, piece.size()) == piece;
    pos += piece.size();
  });
  // Fails a longer text that merely begins with the index's own.
  return same && pos == bytes.size();
}

// Gives nothing when the file cannot be loaded, `values` or a note in it is not an object, or
// `through` is neither text nor null; a missing `through` is accepted. Once simdjson has parsed
// the file, a wrong shape is final and the tree reader is not tried.
std::optional<JournalIndex> read_journal_index(const fs::path& index_path) {
  using simdjson::dom::element_type;
  JournalIndex index;
  JournalIndex::Storage& storage = *index.storage_;
  if (simdjson::padded_string::load(index_path.string()).get(storage.bytes) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  const std::string_view bytes(storage.bytes.data(), storage.bytes.size());
  // Nesting is capped below the tree reader's cap: deeper texts are left to it.
  constexpr std::size_t kDepth = 200;
  simdjson::dom::element root;
  if (fast_json_may_read(bytes) &&
      storage.parser.allocate(bytes.size(), kDepth) == simdjson::SUCCESS &&
      storage.parser.parse(storage.bytes).get(root) == simdjson::SUCCESS) {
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
        // The key already points into the parser's strings, but the value was rendered into a
        // buffer reused for the next field, so it must be kept.
        fields.push_back(JournalIndexField{field.key, storage.keep(value_text)});
      }
      settle_fields(fields);
      index.notes_.emplace_back(id, std::move(fields));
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
  // The tree goes away on return, so ids and names are copied too. No sort follows: the binary
  // searches in find and set rely on items() giving keys in byte order.
  for (const auto& [id, fields] : values->items()) {
    if (!fields.is_object()) return std::nullopt;
    JournalIndexFields kept;
    for (const auto& [field, value] : fields.items()) {
      kept.push_back(JournalIndexField{storage.keep(field), storage.keep(canonical_json(value))});
    }
    index.notes_.emplace_back(storage.keep(id), std::move(kept));
  }
  return index;
}

// Failures are dropped, so callers do not learn whether the file was replaced. The temporary file
// shares the index's folder and carries the process id, as in `.journal-index.json.tmp42`, which
// keeps two processes from writing to the same one.
void replace_journal_index(const fs::path& index_path, std::string_view text) {
  std::error_code ec;
  fs::create_directories(index_path.parent_path(), ec);
  if (ec) return;
  const fs::path temp =
      index_path.parent_path() /
      fmt::format("{}.tmp{}", index_path.filename().string(), platform::current().process_id());
  (void)platform::replace_file_atomic(index_path, temp, text);
}

// Texts that differ only in form, such as `{"a":1}` and `{"a": 1}`, are parsed and compared as
// values. If either does not parse, they count as different unless their bytes match.
bool canonical_texts_equal(std::string_view a, std::string_view b) {
  if (a == b) return true;
  auto va = parse_json(a);
  auto vb = parse_json(b);
  return va && vb && json_equal(*va, *vb);
}

}  // namespace brisol::inline store
