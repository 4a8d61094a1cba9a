/*
 * Compares kinds first and payloads second, recursing through the element-wise equality of vectors
 * and pairs until it reaches scalars.
 */
#include "text/yaml_value.hpp"

namespace brisol {

bool operator==(const YamlValue& a, const YamlValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case YamlValue::Kind::Null:
      return true;
    case YamlValue::Kind::Bool:
      return a.as_bool() == b.as_bool();
    case YamlValue::Kind::UInt:
      return a.as_uint() == b.as_uint();
    case YamlValue::Kind::Int:
      return a.as_int() == b.as_int();
    case YamlValue::Kind::Float:
      return a.as_float() == b.as_float();
    case YamlValue::Kind::String:
      return a.as_string() == b.as_string();
    case YamlValue::Kind::Sequence:
      return a.as_sequence() == b.as_sequence();
    case YamlValue::Kind::Mapping:
      return a.as_mapping() == b.as_mapping();
    // `inner` is dereferenced so that contents are compared; comparing the shared pointers
    // themselves would make two equal values built separately differ.
    case YamlValue::Kind::Tagged:
      return a.as_tagged().tag == b.as_tagged().tag && *a.as_tagged().inner == *b.as_tagged().inner;
  }
  return false;
}

}  // namespace brisol
