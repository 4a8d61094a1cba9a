/*
 * Checks each conversion on small trees that mix the value kinds. YAML results are compared as
 * whole trees, JSON results mostly through their canonical text, and emitter trees through their
 * accessors or the YAML they emit. The functions under test are declared through the canonical
 * JSON header.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "text/yaml_emit.hpp"

namespace brisol {
namespace {

using Y = YamlValue;

// Calls value() without a check, so it is meant for literals that parse.
JsonValue json(std::string_view text) { return parse_json(text).value(); }

TEST(ValueConversions, JsonToYamlValueKeepsNumberKinds) {
  // The input has b before a and the expected mapping a before b, because the object is walked in
  // key order. 1e16 has no fraction but must stay a float.
  const Y v = json_to_yaml_value(json(R"({"b": [1, -2, 2.0, 1e16, "x", true, null], "a": {}})"));
  const Y want =
      Y::mapping({{Y::string("a"), Y::mapping()},
                  {Y::string("b"),
                   Y::sequence({Y::integer(1), Y::integer(-2), Y::floating(2.0), Y::floating(1e16),
                                Y::string("x"), Y::boolean(true), Y::null()})}});
  EXPECT_EQ(v, want);
  EXPECT_EQ(json_to_yaml_value(JsonValue(std::numeric_limits<std::uint64_t>::max())),
            Y::unsigned_integer(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_EQ(json_to_yaml_value(JsonValue(std::nan(""))), Y::null());
}

TEST(ValueConversions, YamlToJsonValue) {
  // Five entries become four members: the integer 1 and the string "1" share the key text "1", and
  // the later value stays.
  const Y v = Y::mapping({{Y::string("k"), Y::floating(INFINITY)},
                          {Y::integer(1), Y::string("one")},
                          {Y::boolean(true), Y::tagged("!t", Y::integer(5))},
                          {Y::sequence({Y::null()}), Y::floating(2.0)},
                          {Y::string("1"), Y::string("later one wins")}});
  EXPECT_EQ(canonical_json(yaml_to_json_value(v)),
            R"({"1": "later one wins", "Sequence [Null]": 2.0, "k": null, "true": 5})");
  EXPECT_TRUE(json_equal(yaml_to_json_value(Y::integer(-3)), JsonValue(-3)));
  EXPECT_TRUE(
      json_equal(yaml_to_json_value(Y::unsigned_integer(UINT64_MAX)), JsonValue(UINT64_MAX)));
}

TEST(ValueConversions, YamlToJsonPyKeys) {
  // The same kinds of value as above with the other rules: the unsigned maximum turns into a float
  // and the tagged 5 into null.
  const Y v = Y::mapping({{Y::null(), Y::unsigned_integer(UINT64_MAX)},
                          {Y::boolean(true), Y::tagged("!t", Y::integer(5))},
                          {Y::floating(1.0), Y::integer(7)}});
  EXPECT_EQ(canonical_json(yaml_to_json_py_keys(v)),
            R"({"1.0": 7, "None": 1.8446744073709552e19, "True": null})");
}

TEST(ValueConversions, ToEmitterTrees) {
  const JsonValue big = JsonValue(std::numeric_limits<std::uint64_t>::max());
  // Integers above 2^63-1 are kept whole by both converters.
  EXPECT_EQ(json_scalar_to_yaml_out(big).as_int(), static_cast<YamlOutInt>(UINT64_MAX));
  EXPECT_EQ(json_to_yaml_out(big).as_int(), static_cast<YamlOutInt>(UINT64_MAX));
  EXPECT_EQ(json_scalar_to_yaml_out(json("[1]")).kind(), YamlOut::Kind::Null);
  EXPECT_EQ(json_scalar_to_yaml_out(json("{}")).kind(), YamlOut::Kind::Null);
  // 'on' is quoted because YAML 1.1 readers take the plain word for a boolean.
  EXPECT_EQ(emit_yaml(json_to_yaml_out(json(R"({"b": [1, 2.5, "on"], "a": null})")), false, false),
            "a: null\nb:\n- 1\n- 2.5\n- 'on'\n");

  // The repeated key shows that pairs are neither merged nor reordered.
  const YamlOutMap pairs =
      build_yaml_mapping_pairs({{"b", YamlOut::integer(1)}, {"b", YamlOut::null()}});
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].first.as_str(), "b");
  EXPECT_EQ(pairs[1].second.kind(), YamlOut::Kind::Null);
}

}  // namespace
}  // namespace brisol
