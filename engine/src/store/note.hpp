// Notes: a markdown file split into a frontmatter mapping and a body, plus the accessors through
// which every other module reads frontmatter fields (as text, as a mapping, as numbers).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_read.hpp"
#include "store/yaml_value.hpp"

namespace brisol::inline store {

struct Note {
  YamlValue frontmatter = YamlValue::mapping();  // always a mapping
  std::string body;
};

struct NoteError {
  enum class Kind { Yaml, NotAMapping, BadField, UnparseableDate, Io };
  Kind kind = Kind::Io;
  std::string detail;  // the reader's error, the field message, the date text or the io error

  static NoteError yaml(std::string text) { return {Kind::Yaml, std::move(text)}; }
  static NoteError not_a_mapping() { return {Kind::NotAMapping, {}}; }
  static NoteError bad_field(std::string message) { return {Kind::BadField, std::move(message)}; }
  static NoteError unparseable_date(std::string text) {
    return {Kind::UnparseableDate, std::move(text)};
  }
  static NoteError io(std::string text) { return {Kind::Io, std::move(text)}; }

  // "yaml: {}", "frontmatter is not a mapping", "bad field: {}", "unparseable date: {}", "io: {}".
  std::string display() const;
  friend bool operator==(const NoteError&, const NoteError&) = default;
};

// Every "\r\n" becomes "\n", then every remaining "\r" becomes "\n".
std::string normalize_newlines(std::string_view text);
// The whole file as UTF-8 text with normalised line ends; an Io error when it cannot be read or
// is not valid UTF-8.
std::expected<std::string, NoteError> read_note(const std::filesystem::path& path);
// As read_note, but always from the disk: what the run's read cache holds for the file is dropped,
// unless it is the same file with the same bytes. The writers read a note this way, inside their
// lock, before they change it.
std::expected<std::string, NoteError> read_note_fresh(const std::filesystem::path& path);
// As read_note_fresh, for a note the run's listing looked at with stamps `listed`: when the file
// as opened still carries them and the cache holds nothing of it, what the run derived from the
// listing still holds and is kept. `stamps` gets the stamps of the file as opened (nothing when
// it could not be read).
std::expected<std::string, NoteError> read_note_fresh_listed(
    const std::filesystem::path& path, const std::optional<platform::FileStamps>& listed,
    std::optional<platform::FileStamps>* stamps);
// As read_note, always from the disk and without touching the read cache; `stamps` gets the
// stamps of the file as opened, taken before its bytes were read (nothing when it could not be
// read), so that a change made after the read always leaves other stamps.
std::expected<std::string, NoteError> read_note_stamped(
    const std::filesystem::path& path, std::optional<platform::FileStamps>* stamps);
// Splits a note text into frontmatter and body; errors are Yaml or NotAMapping.
std::expected<Note, NoteError> parse_note(std::string_view text);
// The note, or nothing when unreadable, without a leading "---" or with bad frontmatter.
std::optional<Note> load_note(const std::filesystem::path& path);
// As load_note, without a copy: within a read scope (store/note_cache.hpp) the note is shared
// with the run's cache. nullptr for nothing.
std::shared_ptr<const Note> load_note_shared(const std::filesystem::path& path);
// As load_note_shared, but any readable text that parses counts (a text without a leading "---"
// is all body).
std::shared_ptr<const Note> load_any_note_shared(const std::filesystem::path& path);

// Field access. A key is a text and only matches a string key. Accessors taking a YamlValue
// treat anything but a mapping as an empty mapping. Returned pointers point into the mapping.
const YamlValue* get_field(const YamlMapping& m, std::string_view key);
const YamlValue* get_field(const YamlValue& m, std::string_view key);
const YamlValue* get_by_key_value(const YamlMapping& m, const YamlValue& key);
const YamlValue* get_by_key_value(const YamlValue& m, const YamlValue& key);

// Text of a string, bool ("true"/"false") or number (number text); nothing for other kinds.
std::optional<std::string> field_text(const YamlValue& v);
std::optional<std::string> field_text_opt(const YamlValue* v);
std::optional<std::string> get_field_text(const YamlMapping& m, std::string_view key);
std::optional<std::string> get_field_text(const YamlValue& m, std::string_view key);
std::optional<std::string> get_field_text_in(const YamlMapping* m, std::string_view key);
std::optional<std::string> get_field_text_in(const YamlValue* m, std::string_view key);
std::optional<std::string> get_nonempty_field_text(const YamlMapping& m, std::string_view key);
std::optional<std::string> get_nonempty_field_text(const YamlValue& m, std::string_view key);
// Trimmed of Unicode white space; empty when absent.
std::string field_text_trimmed(const YamlMapping& m, std::string_view key);
std::string field_text_trimmed(const YamlValue& m, std::string_view key);
std::string get_text_or_empty(const YamlMapping& m, std::string_view key);
std::string get_text_or_empty(const YamlValue& m, std::string_view key);
// The field when it is a mapping with at least one entry.
const YamlMapping* get_nonempty_mapping(const YamlMapping& m, std::string_view key);
const YamlMapping* get_nonempty_mapping(const YamlValue& m, std::string_view key);
// A copy of the field when it is a mapping; an empty mapping otherwise.
YamlMapping get_mapping_or_empty(const YamlMapping& m, std::string_view key);
YamlMapping get_mapping_or_empty(const YamlValue& m, std::string_view key);
// field_text of every key in entry order; keys without a text form are skipped.
std::vector<std::string> list_mapping_keys(const YamlMapping& m);
std::vector<std::string> list_mapping_keys(const YamlValue& m);

// The same as get_field_text under the names other modules use.
inline std::optional<std::string> lookup_field_text(const YamlValue& m, std::string_view key) {
  return get_field_text(m, key);
}
inline std::optional<std::string> task_field_text(const YamlValue& m, std::string_view key) {
  return get_field_text(m, key);
}
inline std::optional<std::string> enrich_field_text(const YamlValue& m, std::string_view key) {
  return get_field_text(m, key);
}

// Typed readers.
struct NonNullField {
  enum class State { Absent, Null, Present };
  State state = State::Absent;
  YamlValue value;  // set when Present
};
NonNullField get_non_null_field(const YamlMapping& m, std::string_view key);
NonNullField get_non_null_field(const YamlValue& m, std::string_view key);
// Absent gives `fallback`; null gives BadField "{key} is null"; otherwise require_int_value.
std::expected<std::int64_t, NoteError> read_int_field(const YamlMapping& m, std::string_view key,
                                                      std::int64_t fallback);
std::expected<std::int64_t, NoteError> read_int_field(const YamlValue& m, std::string_view key,
                                                      std::int64_t fallback);
// coerce_int_value, or BadField "{key} is not an int".
std::expected<std::int64_t, NoteError> require_int_value(const YamlValue& v, std::string_view key);
// coerce_float_value, or BadField "{key} is not a float".
std::expected<double, NoteError> require_float_field(const YamlValue& v, std::string_view key);

// Strings read as signed decimal integers; integers when they fit; floats (and larger
// integers) truncated toward zero with saturation, NaN giving 0; other kinds nothing.
std::optional<std::int64_t> coerce_int_value(const YamlValue& v);
// Numbers as floats; strings read as decimal floats (also inf, infinity, nan in any case).
std::optional<double> coerce_float_value(const YamlValue& v);
std::optional<std::int64_t> value_as_int(const YamlValue* v);
std::optional<double> value_as_float(const YamlValue* v);

}  // namespace brisol::inline store
