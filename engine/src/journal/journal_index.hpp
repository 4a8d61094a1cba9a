// The journal index, state/.journal-index.json: for every note id the journal knows, the last
// value the journal gave each of its fields, and `through`, the newest record time folded in.
// It is derived (safe to delete, rebuilt from the journal when missing or unusable) and large on
// a long journal, so it is read with simdjson into flat per-note field lists holding each value's
// canonical JSON text, compared as texts, and serialised once, only when it has changed.
// Beside it the engine keeps a map of the file (where each note's entry lies and the digest of its
// fields) written for those exact bytes: a run that changes a few notes takes only those from
// the file and copies the rest of it as it stands.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace brisol::journal {

// One field of a note in the index: its name and the canonical JSON text of its value.
struct JournalIndexField {
  std::string_view name;
  std::string_view value;
};
// A note's fields in byte order of their names, each name once.
using JournalIndexFields = std::vector<JournalIndexField>;
// The digest note_form_digest (vault/note_table.hpp) gives a note whose frontmatter holds these
// fields: equal digests mean the external-edit pass would find no difference.
std::string known_form_digest(const JournalIndexFields& fields);

class JournalIndex {
 public:
  JournalIndex();
  JournalIndex(JournalIndex&&) noexcept;
  JournalIndex& operator=(JournalIndex&&) noexcept;
  ~JournalIndex();

  std::optional<std::string> through;

  // Gives a digest of a note's fields (the same fields, the same digest).
  using FieldsDigest = std::string (*)(const JournalIndexFields&);

  // The fields of note `id`, or null when the index does not know the id.
  const JournalIndexFields* find(std::string_view id) const;
  // `digest` of the fields of note `id`, or nothing when the index does not know the id: the map's
  // when it was written for the bytes read and the note has not changed since, else computed once.
  std::optional<std::string_view> fields_digest(std::string_view id, FieldsDigest digest) const;
  // fields_digest of each id, in order. The digests not known yet are made on the machine's
  // cores: a pass over every note of the vault asks for all of them, and a new index knows none.
  std::vector<std::optional<std::string_view>> fields_digests(std::span<const std::string_view> ids,
                                                              FieldsDigest digest) const;
  // Makes the note known (with no fields when it is new).
  void add_note(std::string_view id);
  // Gives field `field` of note `id` the value with canonical JSON text `value`, adding the note
  // and the field as needed. Returns whether the index changed.
  bool set(std::string_view id, std::string_view field, std::string_view value);
  // Whether a note was added or a value set to another text since the index was read.
  bool values_changed() const { return values_changed_; }

  // {"through": .., "values": ..} as canonical JSON, without a final line break.
  std::string text() const;
  // Replaces the index file with text() whole when `write_index` (written as it is made, never
  // held whole), then the map beside it for the bytes the index file then holds (failures are
  // ignored: an index whose map does not match its bytes is read whole).
  void save(const std::filesystem::path& index_path, FieldsDigest digest, bool write_index) const;
  // Whether the index was read with a map written for its bytes.
  bool read_with_map() const { return read_with_map_; }
  // Whether text() would be exactly `bytes` (compared piece by piece, nothing built).
  bool text_is(std::string_view bytes) const;
  // The bytes the index was read from (empty for a new index).
  std::string_view bytes_read() const;

  // Reads the index file: nothing when it is missing or is not a JSON object whose `values` is
  // an object of objects and whose `through` is absent, null or text. With a map written for its
  // bytes, each note's fields are read from the file only when asked for.
  friend std::optional<JournalIndex> read_journal_index(const std::filesystem::path& index_path);

 private:
  friend class JournalIndexBuilder;
  struct Storage;
  struct Note {
    JournalIndexFields fields;
    // The note's entry (`"id": {..}`) in the bytes read, when the map gave it and the note has
    // not changed since; its fields are read from it when first asked for.
    std::string_view entry;
    std::size_t key_length = 0;  // of the entry's key, quotes included
    bool fields_read = true;
    std::string_view digest;  // of its fields, once known; cleared by a change
  };
  Note* find_note(std::string_view id) const;
  // Makes the hash of ids now when the index is large enough to use one: find_note then changes
  // nothing, and may be called from several threads at once.
  void hash_ids() const;
  JournalIndexFields& note_fields(std::string_view id);
  void read_fields(Note& note) const;
  std::string_view keep(std::string_view text) const;
  // A note's entry made ahead of its turn (and the digest of its fields, when asked for).
  struct Rendered;
  // Puts the text piece by piece; `at_entry` hears each note's entry as (offset, key length,
  // entry length, the note, what `prepare` made of it or null) before it is put. `prepare` is
  // given the notes a stretch at a time, in order, before any of them is put, and may hand back
  // their entries made ahead (one per note of the stretch), or null.
  template <class Put, class AtEntry, class Prepare>
  void serialise(Put&& put, AtEntry&& at_entry, Prepare&& prepare) const;
  bool read_map(std::string_view map_bytes);

  std::unique_ptr<Storage> storage_;
  // The notes as read, in byte order of their ids; notes added later wait in `added_`. Notes are
  // read from their entries lazily, hence mutable.
  mutable std::vector<std::pair<std::string_view, Note>> notes_;
  mutable std::map<std::string_view, Note, std::less<>> added_;
  // The place of each note of notes_ by id, made once lookups are many (notes_ never changes
  // after the index is read or built).
  mutable std::unordered_map<std::string_view, std::size_t> by_id_;
  mutable std::size_t lookups_ = 0;
  bool values_changed_ = false;
  bool read_with_map_ = false;
};

// An index made from values handed over in record order, each later value of a note's field
// replacing the earlier: what set() on a new index gives, for a fold of the whole journal, where
// set() would look each note up in an ordered map. Notes are found by hash and sorted once.
class JournalIndexBuilder {
 public:
  void set(std::string_view id, std::string_view field, std::string_view value);
  // The index, whose values_changed() holds when it knows a note.
  JournalIndex finish() &&;
  // One index of builders that each took the values of other notes (no note in two of them).
  static JournalIndex finish(std::vector<JournalIndexBuilder> shares);

 private:
  JournalIndex index_;                                         // keeps the texts
  std::unordered_map<std::string_view, std::size_t> note_at_;  // id -> place in notes_
  std::vector<std::pair<std::string_view, JournalIndexFields>> notes_;
  std::unordered_set<std::string_view> names_;  // field names, kept once for all notes
};

// The map kept beside an index file (the same name with the extension ".map").
std::filesystem::path journal_index_map_path(const std::filesystem::path& index_path);

std::optional<JournalIndex> read_journal_index(const std::filesystem::path& index_path);

// Whether two canonical JSON texts hold equal values by json_equal (the integer 2 is not the
// float 2.0; -0.0 equals 0.0). Equal texts are equal values; others are compared as values.
bool canonical_texts_equal(std::string_view a, std::string_view b);

}  // namespace brisol::journal
