/*
 * Turns values into YAML text for a single value and reads such text back. Strings and JSON values
 * are first made into YAML values, so yaml_literal_text decides how each kind is spelled.
 * quote_yaml_line stands apart and does its own escaping.
 */
#include "store/literals.hpp"

#include <re2/re2.h>

#include "store/canonical_json.hpp"
#include "store/number_text.hpp"
#include "store/text_forms.hpp"
#include "store/yaml_emit.hpp"
#include "store/yaml_reader.hpp"

namespace brisol::inline store {

bool is_iso_date_literal(std::string_view text) {
  static const RE2 pattern(std::string{ISO_DATE_LITERAL});
  return RE2::FullMatch(text, pattern);
}

std::string yaml_literal_text(const YamlValue& value) {
  using K = YamlValue::Kind;
  switch (value.kind()) {
    case K::Null:
      return "null";
    case K::Bool:
      return value.as_bool() ? "true" : "false";
    case K::UInt:
    case K::Int:
    case K::Float:
      return yaml_number_text(value).value_or("null");
    case K::String:
      // A string shaped like an ISO date stays bare. Other strings are written as JSON strings, so
      // the text "true" gets quotes and does not read back as a boolean.
      if (is_iso_date_literal(value.as_string())) return value.as_string();
      return canonical_json(JsonValue(value.as_string()));
    default: {
      std::string text = trim_text(dump_yaml_flow(value));
      // A tagged scalar comes out as a root plain scalar followed by the document end marker;
      // that "..." line would end the frontmatter document it is written into, so it is dropped.
      if (text.ends_with("\n...")) text = trim_text(text.substr(0, text.size() - 4));
      return text;
    }
  }
}

std::string string_literal(std::string_view text) {
  return yaml_literal_text(YamlValue::string(std::string(text)));
}

std::string json_literal_text(const JsonValue& value) {
  return yaml_literal_text(json_to_yaml_value(value));
}

YamlValue parse_yaml_literal(std::string_view text) {
  auto parsed = parse_yaml_document(text);
  // Text that does not parse gives null, so a caller cannot tell it from a literal null.
  if (!parsed) return YamlValue::null();
  return std::move(*parsed);
}

std::string quote_yaml_line(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
      // CR and LF each become a space, so a CRLF gives two.
      case '\r':
        out += ' ';
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace brisol::store
