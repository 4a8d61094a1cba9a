// Canonical JSON: the one writer behind every JSON text the engine writes (journal lines, run
// records, state files, request bodies, printed JSON), so the same value always gives the same
// bytes on every device. Also the guarded JSON reader, kind-sensitive equality, SHA-256 hex,
// the accessors and the conversions between JSON values, frontmatter values and the emitter tree.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/json_fwd.hpp"
#include "text/value_conversions.hpp"
#include "text/yaml_emit.hpp"
#include "text/yaml_value.hpp"

namespace brisol {

// Deepest nesting of arrays and objects the reader accepts (the YAML reader's cap as well).
inline constexpr int kJsonMaxDepth = 256;

// A JSON text that could not be read. The message names the kind and the position only, never
// the input (a reply or file can hold a token): "unexpected end of input at line 1, column 8".
struct JsonParseError {
  std::string kind;        // "syntax error", "unexpected end of input", "invalid string", ...
  std::size_t line = 0;    // 1-based
  std::size_t column = 0;  // 1-based, in bytes
  std::string message;     // "{kind} at line {line}, column {column}"
};

// Reads one JSON document (the whole text; surrounding whitespace allowed). Integers stay
// integers (unsigned or signed), floats stay floats; objects are key-sorted and a repeated key
// keeps its last value. Nesting beyond kJsonMaxDepth is an error.
std::expected<JsonValue, JsonParseError> parse_json(std::string_view text);

// What json_str_field gives for each of `keys` on parse_json(text), without building the value:
// for records whose few top-level texts are read while the rest of them (a run's end record
// holds every step of the run) is not. Nothing for every key where parse_json fails.
std::vector<std::optional<std::string>> json_top_level_texts(
    std::string_view text, std::span<const std::string_view> keys);

// Keys sorted by bytes at every depth, separators ", " and ": ", non-ASCII as raw UTF-8,
// non-finite floats as null. No line breaks. Never fails.
std::string canonical_json(const JsonValue& value);
// canonical_json of a value or of a text, added to the end of `out` (for documents too large to
// build as one value first).
void append_canonical_json(std::string& out, const JsonValue& value);
void append_canonical_json_text(std::string& out, std::string_view text);
// The same with the separators "," and ":".
std::string json_compact_text(const JsonValue& value);

// How a JSON string writes the characters beyond ASCII: as they are (the canonical form), or as
// \u and four lowercase hex digits per UTF-16 unit (as ASCII-only JSON writers send them).
enum class JsonEscape : std::uint8_t { Utf8, AsciiOnly };
// A text as it stands between the quotes of a JSON string: \" \\ \b \t \n \f \r, other
// controls (and DEL, when ASCII only) as \u00XX; a byte that is not UTF-8 as U+FFFD.
void append_json_string_body(std::string& out, std::string_view s, JsonEscape escape);

// Kind-sensitive deep equality: the integer 2 is not the float 2.0 (unsigned and signed
// integers of the same value are equal); NaN equals nothing.
bool json_equal(const JsonValue& a, const JsonValue& b);

// SHA-256 of the text's bytes as 64 lowercase hex digits.
std::string sha256_hex(std::string_view text);

// The text of a string-valued key of an object; nothing when absent or not a string.
std::optional<std::string> json_str_field(const JsonValue& object, std::string_view key);
// The same on any value; nothing when the value is not an object.
std::optional<std::string> json_get_string(const JsonValue& value, std::string_view key);

// A string trimmed and read as a signed decimal integer; an integer as it is (unsigned values
// above 2^63-1 saturate); a float truncated toward zero with saturation (NaN gives 0); a bool as
// 0 or 1; anything else nothing.
std::optional<std::int64_t> json_as_int(const JsonValue& value);

}  // namespace brisol
