// The fixed text forms in which frontmatter and JSON values are shown in card bodies, ledgers,
// summaries and messages ("None", "True"/"False", integral floats with ".0"), truthiness, type
// names, and the shared whitespace and line helpers (text/trim.hpp holds the character sets and
// trims).
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/json_fwd.hpp"
#include "text/trim.hpp"
#include "text/yaml_value.hpp"

namespace brisol {

// The shape of a value that has no plain text form: Null, Bool(true), Number(1.5),
// String("a\"b"), Sequence [..], Mapping {..}, TaggedValue { tag: !t, value: .. }. String
// escapes: \" \\ \n \t \r and \u{..} (lowercase hex) for other control characters.
std::string diagnostic_text(const YamlValue& value);

// Python-style texts of values.
std::string py_str_yaml(const YamlValue& value);
std::optional<std::string> py_str_yaml_opt(const YamlValue* value);  // null pointer: absent
std::vector<std::string> py_str_yaml_list(const std::vector<YamlValue>& values);
// py_str_yaml of a present, truthy field, trimmed; otherwise the empty text.
std::string field_py_text(const YamlValue& mapping, std::string_view key);

std::string py_str_json(const JsonValue& value);
// "None" when the value is not an object or the key is absent.
std::string py_str_json_field(const JsonValue& value, std::string_view key);
// The empty text when absent.
std::string json_field_py_text(const JsonValue& object, std::string_view key);

bool py_truthy(const YamlValue& value);
// NoneType, bool, int, float, str, list, dict; a tagged value is "str".
std::string py_type_name(const YamlValue& value);

// Text operations.
// Every trailing ".md" removed (a.md.md gives a); case-sensitive.
std::string trim_md_suffix(std::string_view name);
// The text with ASCII letters upper-cased or lower-cased (other bytes unchanged), and equality
// ignoring ASCII case.
std::string ascii_upper(std::string_view text);
std::string ascii_lower(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);
// ASCII letters and digits only, letters upper-cased: "cs 101-a" gives "CS101A".
std::string course_code_key(std::string_view text);
// 15:05 gives "3:05pm", 12:00 "12pm", 00:30 "12:30am"; without suffix "3:05".
std::string format_time_12h(int hour, int minute, bool with_suffix);
// Split at runs of split whitespace, empty runs dropped, joined with one space.
std::string collapse_whitespace(std::string_view text);
inline constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
// collapse_whitespace, then the first n code points (no ellipsis).
std::string collapse_and_truncate(std::string_view text, std::size_t n);
// The texts between line breaks; a final break gives no empty last line; "" gives none.
std::vector<std::string> py_splitlines(std::string_view text);
// py_splitlines joined with one space.
std::string flatten_lines(std::string_view text);
// The text with every line end (CR LF, lone CR, LF) written as CR LF.
std::string crlf_text(std::string_view text);
// A text from outside (a feed, a site, a reply, an error) made safe to print inside one output
// line: every control character (U+0000..U+001F, U+007F..U+009F, CR and LF included) and every
// U+2028 or U+2029 becomes one blank. Everything else, invalid bytes included, is kept.
std::string clean_output_line(std::string_view text);
// Nothing when the text may be a one-line frontmatter value; else "must be a single line" or
// "must not start a frontmatter block".
std::optional<std::string> check_frontmatter_value(std::string_view text);

// The quoted form of a given value, as messages show it: between double quotes, with `\"`, `\\`,
// `\t`, `\r`, `\n`, `\0`, and `\u{hex}` for other unprintable characters and combining marks.
std::string quoted(std::string_view text);
// The quoted form of a value as a preview shows it: its first `max_chars` characters ("…" after
// them when it had more; an invalid byte counts as one and is kept as it is), with `\"`, `\\`,
// `\t`, `\r`, `\n`, `\0`, and `\u{hex}` for the other control characters (U+0001..U+001F,
// U+007F..U+009F).
std::string quoted_preview(std::string_view text, std::size_t max_chars);
// The quoted form of a text as a user typed it: between single quotes, or double quotes when it
// holds a single quote and no double quote, with only that quote and the backslash escaped by a
// backslash; every other byte is kept as it is.
std::string repr_quoted(std::string_view text);

}  // namespace brisol
