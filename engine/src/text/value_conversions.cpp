/*
 * Converts by recursive walks between JSON values, parsed YAML values and the emitter's tree. One
 * walk, yaml_to_json, serves both public YAML-to-JSON functions, and its flag selects how keys,
 * large unsigned integers and tagged values are treated. On the way to the emitter,
 * json_to_yaml_out handles the containers and leaves everything else to json_scalar_to_yaml_out.
 * Each walk builds a new tree and leaves its input unchanged.
 */
#include "text/value_conversions.hpp"

#include <cmath>
#include <limits>

#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "text/note_fields.hpp"
#include "text/text_forms.hpp"

namespace brisol {
namespace {

constexpr auto kInt64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

JsonValue yaml_to_json(const YamlValue& v, bool py_keys) {
  using K = YamlValue::Kind;
  switch (v.kind()) {
    case K::Null:
      return nullptr;
    case K::Bool:
      return v.as_bool();
    case K::UInt:
      // 2^63-1 itself stays an integer. Above it the double may lose low digits:
      // 18446744073709551615 becomes 1.8446744073709552e19.
      if (py_keys && v.as_uint() > kInt64Max) return static_cast<double>(v.as_uint());
      return v.as_uint();
    case K::Int:
      return v.as_int();
    case K::Float:
      // JSON has no notation for infinity or NaN.
      if (!std::isfinite(v.as_float())) return nullptr;
      return v.as_float();
    case K::String:
      return v.as_string();
    case K::Sequence: {
      // Starting from array() rather than a default value makes an empty sequence come out as []
      // and not as null; object() below does the same for an empty mapping.
      JsonValue out = JsonValue::array();
      for (const auto& item : v.as_sequence()) out.push_back(yaml_to_json(item, py_keys));
      return out;
    }
    case K::Mapping: {
      JsonValue out = JsonValue::object();
      for (const auto& [key, value] : v.as_mapping()) {
        // The key true becomes "True" with py_keys and "true" without. Different YAML keys can end
        // up with the same text, as the integer 1 and the string "1" do without py_keys.
        std::string text =
            py_keys ? py_str_yaml(key) : field_text(key).value_or(diagnostic_text(key));
        out[std::move(text)] = yaml_to_json(value, py_keys);  // a later equal key replaces
      }
      return out;
    }
    case K::Tagged:
      // The inner value is dropped as well: a tagged 5 gives null here and 5 on the other path.
      if (py_keys) return nullptr;
      return yaml_to_json(*v.as_tagged().inner, py_keys);
  }
  // The switch has no default, so a kind without a case ends here as null.
  return nullptr;
}

}  // namespace

YamlValue json_to_yaml_value(const JsonValue& value) {
  // Equal to writing the number's JSON text and reading it back with the YAML reader: integers
  // stay integers, finite floats read back exactly (shortest round-trip text), and the text of a
  // non-finite float is "null".
  using T = JsonValue::value_t;
  switch (value.type()) {
    case T::boolean:
      return YamlValue::boolean(value.get<bool>());
    case T::number_integer:
      return YamlValue::integer(value.get<std::int64_t>());
    case T::number_unsigned:
      return YamlValue::unsigned_integer(value.get<std::uint64_t>());
    case T::number_float: {
      const double d = value.get<double>();
      return std::isfinite(d) ? YamlValue::floating(d) : YamlValue::null();
    }
    case T::string:
      return YamlValue::string(value.get<std::string>());
    case T::array: {
      YamlSequence items;
      items.reserve(value.size());
      for (const auto& item : value) items.push_back(json_to_yaml_value(item));
      return YamlValue::sequence(std::move(items));
    }
    case T::object: {
      YamlMapping entries;
      entries.reserve(value.size());
      for (const auto& [key, item] : value.items()) {
        // Appends without looking for an equal key, which is enough because the keys of a JSON
        // object are unique.
        entries.emplace_back(YamlValue::string(key), json_to_yaml_value(item));
      }
      return YamlValue::mapping(std::move(entries));
    }
    // Null arrives here, as does any type without a case above.
    default:
      return YamlValue::null();
  }
}

JsonValue yaml_to_json_value(const YamlValue& value) { return yaml_to_json(value, false); }

JsonValue yaml_to_json_py_keys(const YamlValue& value) { return yaml_to_json(value, true); }

YamlOut json_to_yaml_out(const JsonValue& value) {
  using T = JsonValue::value_t;
  switch (value.type()) {
    case T::array: {
      YamlOutSeq items;
      items.reserve(value.size());
      for (const auto& item : value) items.push_back(json_to_yaml_out(item));
      return YamlOut::seq(std::move(items));
    }
    case T::object: {
      YamlOutMap entries;
      entries.reserve(value.size());
      for (const auto& [key, item] : value.items()) {
        entries.emplace_back(YamlOut::str(key), json_to_yaml_out(item));
      }
      return YamlOut::map(std::move(entries));
    }
    default:
      // Arrays and objects are handled above, so the scalar function's own fallback to Null does
      // not swallow a container on this path.
      return json_scalar_to_yaml_out(value);
  }
}

YamlOut json_scalar_to_yaml_out(const JsonValue& value) {
  using T = JsonValue::value_t;
  switch (value.type()) {
    case T::boolean:
      return YamlOut::boolean(value.get<bool>());
    case T::number_integer:
      return YamlOut::integer(value.get<std::int64_t>());
    case T::number_unsigned:
      // Kept whole, also above 2^63-1 (the emitter's integer is 128 bits wide).
      return YamlOut::integer(value.get<std::uint64_t>());
    case T::number_float:
      // Passed on as it is, also when not finite, unlike in json_to_yaml_value.
      return YamlOut::floating(value.get<double>());
    case T::string:
      return YamlOut::str(value.get<std::string>());
    default:
      return YamlOut::null();
  }
}

YamlOutMap build_yaml_mapping_pairs(const std::vector<std::pair<std::string, YamlOut>>& pairs) {
  YamlOutMap out;
  out.reserve(pairs.size());
  // No lookup by key takes place, so two pairs with the key "b" give two entries.
  for (const auto& [key, value] : pairs) out.emplace_back(YamlOut::str(key), value);
  return out;
}

}  // namespace brisol
