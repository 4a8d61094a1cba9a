/*
 * Judges a journaled change from parsed values alone, without reading or writing a note.
 */
#include "notes/write_back.hpp"

#include <fmt/format.h>

#include "notes/frontmatter_lines.hpp"
#include "text/canonical_json.hpp"
#include "text/note_fields.hpp"
#include "text/yaml_reader.hpp"

namespace brisol::notes {

bool is_writable_journaled_field(std::string_view field) {
  if (field == "id" || field_name_fault(field)) return false;
  auto line = parse_yaml_document(fmt::format("{}: 0", field));
  return line && line->is_mapping() && line->as_mapping().size() == 1 &&
         get_field(*line, field) != nullptr;
}

bool lost_change(const YamlValue& frontmatter, std::string_view field, const JsonValue& old_value,
                 const JsonValue& new_value) {
  const YamlValue* current = get_field(frontmatter, field);
  // A default JsonValue is null, so a field that vanished matches an old value of null.
  const JsonValue cur = current ? yaml_to_json_value(*current) : JsonValue();
  // For a change from 1 to 2, holding 1 is lost; 2 or 3 is not.
  return !json_equal(cur, new_value) && json_equal(cur, old_value);
}

}  // namespace brisol::notes
