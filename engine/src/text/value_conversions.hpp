// The conversions between JSON values, frontmatter values and the emitter tree. The canonical
// JSON header carries them along, since nearly every writer of JSON converts too.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "text/json_fwd.hpp"
#include "text/yaml_emit.hpp"
#include "text/yaml_value.hpp"

namespace brisol {

// Conversions. None fails: values without an equivalent become null or are dropped.
// Numbers keep their kind (integers stay integers, finite floats stay floats); a non-finite
// float becomes null; objects become mappings with string keys in key order.
YamlValue json_to_yaml_value(const JsonValue& value);
// Keys are the keys' field_text, or their diagnostic text; a later equal key text replaces an
// earlier one; a tagged value converts as its inner value.
JsonValue yaml_to_json_value(const YamlValue& value);
// As yaml_to_json_value, but integers beyond the signed 64-bit range become floats, keys are
// py_str_yaml of the key and a tagged value becomes null.
JsonValue yaml_to_json_py_keys(const YamlValue& value);
// Integers (unsigned ones above 2^63-1 included) become Int, floats Float, objects Map.
YamlOut json_to_yaml_out(const JsonValue& value);
// Scalars only (integers kept whole); null, arrays and objects become Null.
YamlOut json_scalar_to_yaml_out(const JsonValue& value);
// Each (key, value) as (Str key, value), in order, duplicates kept.
YamlOutMap build_yaml_mapping_pairs(const std::vector<std::pair<std::string, YamlOut>>& pairs);

}  // namespace brisol
