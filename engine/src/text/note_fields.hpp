// A note as a value: its frontmatter mapping and body, the error of reading one, and the
// accessors through which every other module reads frontmatter fields (as text, as a mapping, as
// numbers). Reading notes from the vault is vault/note.hpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/json_fwd.hpp"
#include "text/yaml_value.hpp"

namespace brisol {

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

// The same as get_field_text under the name the task loader uses.
inline std::optional<std::string> task_field_text(const YamlValue& m, std::string_view key) {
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

// The optional frontmatter value as JSON, or `absent` when there is none.
JsonValue json_of_opt_yaml(const std::optional<YamlValue>& value, JsonValue absent);

// One step over a frontmatter mapping from `pos`: the next entry whose key and value have a text
// form and whose value reads as an RFC 3339 timestamp with a zone designator, as (key, instant);
// `pos` moves past it. None when no such entry is left.
std::optional<std::pair<std::string, std::chrono::sys_time<std::chrono::nanoseconds>>>
next_timestamp_field(const YamlMapping& mapping, std::size_t& pos);

}  // namespace brisol
