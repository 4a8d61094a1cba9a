#include "text/literals.hpp"

#include <re2/re2.h>

#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "text/number_text.hpp"
#include "text/text_forms.hpp"
#include "text/utf8.hpp"
#include "text/yaml_emit.hpp"
#include "text/yaml_reader.hpp"

namespace brisol {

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
  if (!parsed) return YamlValue::null();
  return std::move(*parsed);
}

std::string quote_yaml_line(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8_at(text, i);
    // Every control a YAML reader refuses or splits at becomes a blank, so the value stays one
    // readable line whatever the text held.
    const bool blank = c.valid && (c.code < 0x20 || c.code == 0x7f || c.code == 0x85 ||
                                   c.code == 0x2028 || c.code == 0x2029);
    if (blank) {
      out += ' ';
    } else if (c.valid && c.code == '\\') {
      out += "\\\\";
    } else if (c.valid && c.code == '"') {
      out += "\\\"";
    } else {
      out.append(text.substr(i, c.size));
    }
    i += c.size;
  }
  out += '"';
  return out;
}

}  // namespace brisol
