/*
 * Turns YAML and JSON values into text, quotes and escapes strings, and offers small operations on
 * whitespace, lines and ASCII case. Scalars get a short plain form; YAML sequences, mappings and
 * tagged values fall through to a recursive diagnostic form, while JSON arrays and objects become
 * compact JSON. The quoting functions share one routine whose form argument decides what is
 * escaped. Code that looks at characters walks the text with the UTF-8 decoder and advances by the
 * size it reports, so a byte that does not decode is handled on its own. Nothing here keeps state
 * between calls apart from one compiled pattern.
 */
#include "text/text_forms.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <charconv>
#include <cmath>

#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "text/note_fields.hpp"
#include "text/number_text.hpp"
#include "text/utf8.hpp"

namespace brisol {
namespace {

// Calls `run(begin, end)` for every maximal run of characters that are not `is_sep`.
template <class IsSep, class Run>
void for_each_run(std::string_view text, IsSep is_sep, Run run) {
  // `start` is npos while outside a run, otherwise the offset where the current run began. In "a
  // bc" the calls are run(0, 1) and run(3, 5). An invalid byte counts as part of a run, not as a
  // separator.
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < text.size()) {
    const Utf8Char ch = decode_utf8_at(text, i);
    if (ch.valid && is_sep(ch.code)) {
      if (start != std::string_view::npos) run(start, i);
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += ch.size;
  }
  // The last run has no separator after it to close it, so it is reported here.
  if (start != std::string_view::npos) run(start, text.size());
}

// Letters, numbers, punctuation and symbols print as they are; marks, separators other than
// the blank, controls, format, private-use and unassigned characters are escaped.
bool is_printable(std::string_view one_char) {
  // Static, so the pattern is compiled once, on the first call, and not for each character.
  static const RE2 printable(R"([\p{L}\p{N}\p{P}\p{S}])");
  return RE2::FullMatch(one_char, printable);
}

// The quoted forms of a text: messages show every unprintable character escaped and a byte that
// is not UTF-8 as \xNN; value diagnostics escape only controls and show U+FFFD; previews escape
// only controls (NUL as \0) and keep a byte that is not UTF-8 as it is; the verbatim form
// escapes nothing but the quote and the backslash.
enum class QuotedForm : std::uint8_t { Message, Diagnostic, Preview, Verbatim };

// The text between `quote`s in `form`; of a text longer than `max_chars` characters (an invalid
// byte counts as one), the first `max_chars` followed by "…".
void append_quoted(std::string& out, std::string_view text, QuotedForm form,
                   std::size_t max_chars = kNoLimit, char quote = '"') {
  const bool message = form == QuotedForm::Message;
  // Verbatim is grouped with Preview so that it too keeps invalid bytes as they are.
  const bool preview = form == QuotedForm::Preview || form == QuotedForm::Verbatim;
  out += quote;
  std::size_t i = 0;
  for (std::size_t chars = 0; i < text.size() && chars < max_chars; ++chars) {
    const Utf8Char ch = decode_utf8_at(text, i);
    if (!ch.valid) {
      if (message) {
        out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      } else if (preview) {
        out += text[i];
      } else {
        append_utf8(out, 0xFFFD);
      }
      ++i;
      continue;
    }
    std::string_view one = text.substr(i, ch.size);
    i += ch.size;
    const char32_t c = ch.code;
    // This test comes before the Verbatim shortcut because these two escapes are the ones that
    // form still needs. The quote character that is not in use passes unescaped.
    if (c == static_cast<unsigned char>(quote) || c == '\\') {
      out += '\\';
      out += one;
      continue;
    }
    if (form == QuotedForm::Verbatim) {
      out += one;
      continue;
    }
    switch (c) {
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case 0:
        if (message || preview) {
          out += "\\0";
          continue;
        }
        break;
      default:
        break;
    }
    const bool shown =
        c >= 0x20 && c != 0x7F && (c < 0x80 || (message ? is_printable(one) : c > 0x9F));
    if (shown) {
      out += one;
    } else {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    }
  }
  // Bytes are left over only if the limit ended the loop: "abcdef" with a limit of 3 stops at i =
  // 3 and gets the ellipsis, "abc" does not.
  if (i < text.size()) out += "\u2026";
  out += quote;
}

void append_diagnostic_string(std::string& out, std::string_view s) {
  append_quoted(out, s, QuotedForm::Diagnostic);
}

void append_diagnostic(std::string& out, const YamlValue& v) {
  using K = YamlValue::Kind;
  switch (v.kind()) {
    case K::Null:
      out += "Null";
      return;
    case K::Bool:
      out += v.as_bool() ? "Bool(true)" : "Bool(false)";
      return;
    case K::UInt:
    case K::Int:
    case K::Float:
      out += "Number(";
      // These three kinds are the ones that have a number text, so the empty fallback just
      // satisfies the optional.
      out += yaml_number_text(v).value_or("");
      out += ')';
      return;
    case K::String:
      out += "String(";
      append_diagnostic_string(out, v.as_string());
      out += ')';
      return;
    case K::Sequence: {
      out += "Sequence [";
      bool first = true;
      for (const auto& item : v.as_sequence()) {
        if (!first) out += ", ";
        first = false;
        append_diagnostic(out, item);
      }
      out += ']';
      return;
    }
    case K::Mapping: {
      out += "Mapping {";
      bool first = true;
      for (const auto& [key, value] : v.as_mapping()) {
        if (!first) out += ", ";
        first = false;
        // A string key is written as a bare quoted text, other keys in their full form: {"k":
        // Number(1), Number(2): Null}.
        if (key.is_string()) {
          append_diagnostic_string(out, key.as_string());
        } else {
          append_diagnostic(out, key);
        }
        out += ": ";
        append_diagnostic(out, value);
      }
      out += '}';
      return;
    }
    case K::Tagged:
      out += "TaggedValue { tag: ";
      out += v.as_tagged().tag;
      out += ", value: ";
      append_diagnostic(out, *v.as_tagged().inner);
      out += " }";
      return;
  }
}

// Shortest positional text that reads back as `d`, never with an exponent; whole numbers get
// ".0" (3.0, -0.0, 100000000000000000000.0).
std::string py_float_text(double d) {
  // NaN and infinities must leave before the ".0" step, which would otherwise turn "inf" into
  // "inf.0".
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  // Up to 309 integer digits or 324 fraction digits: the largest positional forms of a double.
  char buf[400];
  // Without a precision argument to_chars writes the shortest digits that read back as the same
  // value. It adds no terminating NUL, so res.ptr marks the end of the text.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string out(buf, res.ptr);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

}  // namespace

std::string diagnostic_text(const YamlValue& value) {
  std::string out;
  append_diagnostic(out, value);
  return out;
}

std::string py_str_yaml(const YamlValue& value) {
  using K = YamlValue::Kind;
  switch (value.kind()) {
    case K::Null:
      return "None";
    case K::Bool:
      return value.as_bool() ? "True" : "False";
    case K::UInt:
    case K::Int:
    case K::Float:
      return yaml_number_text(value).value_or("");
    case K::String:
      // A string on its own is returned raw, but inside a sequence it takes the diagnostic form:
      // abc against Sequence [String("abc")].
      return value.as_string();
    default:
      return diagnostic_text(value);
  }
}

std::optional<std::string> py_str_yaml_opt(const YamlValue* value) {
  // A null pointer stands for an absent value and gives nothing, unlike a present YAML null, which
  // gives "None".
  if (value == nullptr) return std::nullopt;
  return py_str_yaml(*value);
}

std::vector<std::string> py_str_yaml_list(const std::vector<YamlValue>& values) {
  std::vector<std::string> out;
  out.reserve(values.size());
  for (const auto& v : values) out.push_back(py_str_yaml(v));
  return out;
}

std::string field_py_text(const YamlValue& mapping, std::string_view key) {
  const YamlValue* v = get_field(mapping, key);
  // Falsy values are dropped before they become text, so a field holding 0 or false gives the
  // empty text and not "0" or "False".
  if (v == nullptr || !py_truthy(*v)) return {};
  return trim_text(py_str_yaml(*v));
}

std::string py_str_json(const JsonValue& value) {
  using T = JsonValue::value_t;
  switch (value.type()) {
    case T::null:
      return "None";
    case T::boolean:
      return value.get<bool>() ? "True" : "False";
    case T::number_integer:
      return std::to_string(value.get<std::int64_t>());
    // Unsigned values need their own case, as those above the signed 64-bit maximum would not fit
    // the case before.
    case T::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case T::number_float:
      // Differs from the YAML form for large and tiny values: 1e20 gives "100000000000000000000.0"
      // here but "1e20" from py_str_yaml.
      return py_float_text(value.get<double>());
    case T::string:
      return value.get<std::string>();
    case T::array:
    case T::object:
      return json_compact_text(value);
    default:
      return "None";
  }
}

std::string py_str_json_field(const JsonValue& value, std::string_view key) {
  if (!value.is_object()) return "None";
  auto it = value.find(key);
  if (it == value.end()) return "None";
  return py_str_json(*it);
}

std::string json_field_py_text(const JsonValue& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  // Only a missing key gives the empty text; a key that is present with null still gives "None"
  // through py_str_json.
  if (it == object.end()) return {};
  return py_str_json(*it);
}

bool py_truthy(const YamlValue& value) {
  using K = YamlValue::Kind;
  switch (value.kind()) {
    case K::Null:
      return false;
    case K::Bool:
      return value.as_bool();
    case K::UInt:
      return value.as_uint() != 0;
    case K::Int:
      // Relies on zero and positive integers being held as UInt; a zero stored as Int would count
      // as true.
      return true;  // negative integers only
    case K::Float:
      return value.as_float() != 0.0;  // NaN is true
    case K::String:
      return !value.as_string().empty();
    case K::Sequence:
      return !value.as_sequence().empty();
    case K::Mapping:
      return !value.as_mapping().empty();
    case K::Tagged:
      // The tag alone makes the value true, even around a null; the inner value is not looked at.
      return true;
  }
  // The switch has no default, so a compiler that checks enum switches can point out a newly added
  // kind; this return covers values outside the enumerators.
  return false;
}

std::string py_type_name(const YamlValue& value) {
  using K = YamlValue::Kind;
  switch (value.kind()) {
    case K::Null:
      return "NoneType";
    case K::Bool:
      return "bool";
    case K::UInt:
    case K::Int:
      return "int";
    case K::Float:
      return "float";
    case K::String:
      return "str";
    case K::Sequence:
      return "list";
    case K::Mapping:
      return "dict";
    case K::Tagged:
      return "str";
  }
  return "str";
}

// A name that consists of ".md" alone comes back empty.
std::string trim_md_suffix(std::string_view name) {
  while (name.ends_with(".md")) name.remove_suffix(3);
  return std::string(name);
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // The explicit range keeps the result independent of the locale and leaves the bytes of
    // multi-byte UTF-8 characters alone, since they are all 0x80 or higher.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  // Besides being a quick answer, equal sizes are what keeps b[i] in range below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string course_code_key(std::string_view text) {
  std::string out;
  // Goes by bytes, so each byte of a non-ASCII letter is dropped like punctuation. Different
  // spellings share a key on purpose: "cs 101-a" and "CS101A".
  for (char c : text) {
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += c;
    }
  }
  return out;
}

std::string format_time_12h(int hour, int minute, bool with_suffix) {
  // Both 0 and 12 leave remainder 0 and must show as 12; 15 gives 3. The hour is expected in
  // 0..23.
  const int h12 = hour % 12 == 0 ? 12 : hour % 12;
  std::string out = minute == 0 ? fmt::format("{}", h12) : fmt::format("{}:{:02}", h12, minute);
  if (with_suffix) out += hour < 12 ? "am" : "pm";
  return out;
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  for_each_run(text, is_split_space, [&](std::size_t b, std::size_t e) {
    // The blank goes before every run but the first, so the result has none at either end. Runs
    // are non-empty, which makes an empty `out` a reliable sign of the first one.
    if (!out.empty()) out += ' ';
    out.append(text.substr(b, e - b));
  });
  return out;
}

std::string collapse_and_truncate(std::string_view text, std::size_t n) {
  std::string collapsed = collapse_whitespace(text);
  std::size_t i = 0;
  for (std::size_t count = 0; i < collapsed.size() && count < n; ++count) {
    // Adding whole character sizes keeps the cut off the middle of a multi-byte character. The cut
    // may fall right after a blank: "ab cd" with n = 3 gives "ab ".
    i += decode_utf8_at(collapsed, i).size;
  }
  collapsed.resize(i);
  return collapsed;
}

std::vector<std::string> py_splitlines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Char ch = decode_utf8_at(text, i);
    if (ch.valid && is_line_break(ch.code)) {
      out.emplace_back(text.substr(start, i - start));
      i += ch.size;
      if (ch.code == '\r' && i < text.size() && text[i] == '\n') ++i;  // CR LF is one break
      start = i;
    } else {
      i += ch.size;
    }
  }
  // After a final break `start` equals the size, so no empty last line is added, while "a\n\nb"
  // still yields its empty middle line.
  if (start < text.size()) out.emplace_back(text.substr(start));
  return out;
}

std::string flatten_lines(std::string_view text) {
  std::string out;
  bool first = true;
  for (const auto& line : py_splitlines(text)) {
    // A flag is needed here instead of testing whether `out` is empty: the first line may itself
    // be empty, and "\na" must give " a".
    if (!first) out += ' ';
    first = false;
    out += line;
  }
  return out;
}

std::string crlf_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 2);
  // The text between line breaks is copied a stretch at a time, not a byte at a time: the day
  // file alone is some 200 KB.
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Looking at single bytes is enough, because CR and LF do not occur inside a multi-byte UTF-8
    // character. The wider set of breaks that py_splitlines knows is left in the text.
    if (c != '\r' && c != '\n') continue;
    out.append(text.substr(from, i - from)).append("\r\n");
    // Steps over the LF of a CR LF pair, which would otherwise produce a second line end.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    from = i + 1;
  }
  out.append(text.substr(from));
  return out;
}

std::string clean_output_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8_at(text, i);
    // The validity test comes first so that a stray byte is not judged by its code. Each control
    // character gives its own blank, so CR LF becomes two.
    const bool control = c.valid && (c.code < 0x20 || (c.code >= 0x7f && c.code <= 0x9f) ||
                                     c.code == 0x2028 || c.code == 0x2029);
    if (control) {
      out += ' ';
    } else {
      out.append(text.substr(i, c.size));
    }
    i += c.size;
  }
  return out;
}

std::optional<std::string> check_frontmatter_value(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char ch = decode_utf8_at(text, i);
    // Uses the same set of breaks as py_splitlines, so a vertical tab or U+2028 is refused as well
    // as CR and LF. This check runs first: "---\nx" is reported as not being a single line.
    if (ch.valid && is_line_break(ch.code)) return "must be a single line";
    i += ch.size;
  }
  // Leading whitespace does not hide the marker: "  --- x" is refused too.
  if (trim_start_text(text).starts_with("---")) return "must not start a frontmatter block";
  return std::nullopt;
}

std::string quoted(std::string_view text) {
  std::string out;
  append_quoted(out, text, QuotedForm::Message);
  return out;
}

std::string quoted_preview(std::string_view text, std::size_t max_chars) {
  std::string out;
  append_quoted(out, text, QuotedForm::Preview, max_chars);
  return out;
}

std::string repr_quoted(std::string_view text) {
  // Single quotes are the default. Double quotes are chosen only for a text like it's, where they
  // avoid an escape; with both kinds present single quotes stay and the inner one is escaped.
  const bool single =
      text.find('\'') == std::string_view::npos || text.find('"') != std::string_view::npos;
  std::string out;
  append_quoted(out, text, QuotedForm::Verbatim, kNoLimit, single ? '\'' : '"');
  return out;
}

}  // namespace brisol
