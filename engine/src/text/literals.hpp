// One-line literals: the forms in which a single frontmatter value is written into an existing
// frontmatter line or a journal field, and read back from a command-line literal.
#pragma once

#include <string>
#include <string_view>

#include "text/json_fwd.hpp"
#include "text/yaml_value.hpp"

namespace brisol {

// A date, or a date with hours and minutes (and seconds), as the whole text; any Unicode
// decimal digit counts as a digit.
inline constexpr std::string_view ISO_DATE_LITERAL =
    R"(^\p{Nd}{4}-\p{Nd}{2}-\p{Nd}{2}(T\p{Nd}{2}:\p{Nd}{2}(:\p{Nd}{2})?)?$)";
bool is_iso_date_literal(std::string_view text);

// null, true/false, number text, an ISO date text bare, any other string as a JSON string
// literal; collections (and tagged values) as trimmed flow YAML.
std::string yaml_literal_text(const YamlValue& value);
// yaml_literal_text of a text (a YAML string).
std::string string_literal(std::string_view text);
// json_to_yaml_value, then yaml_literal_text.
std::string json_literal_text(const JsonValue& value);
// The text read by the YAML reader as one value; unreadable YAML gives null.
YamlValue parse_yaml_literal(std::string_view text);
// A one-line YAML double-quoted scalar: \ and " escaped; every C0 control, DEL, U+0085,
// U+2028 and U+2029 as a single space.
std::string quote_yaml_line(std::string_view text);

}  // namespace brisol
