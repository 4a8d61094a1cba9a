/*
 * Checks the reader from the outside: YAML texts go into parse_yaml_document, and the tree that
 * comes back is compared with one built by hand, or an error is expected. Single values mostly
 * pass through scalar_of, which places the text after a mapping key and takes the value out again.
 * The limit tests also look for one word of the error message, so that a text refused for a
 * different reason does not pass.
 */
#include "text/yaml_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace brisol {
namespace {

YamlValue read_ok(const std::string& text) {
  auto v = parse_yaml_document(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error());
  return v ? *v : YamlValue::null();
}

// The single value of "k: <text>".
YamlValue scalar_of(const std::string& text) {
  YamlValue doc = read_ok("k: " + text + "\n");
  // A failed parse arrives here as null, which is not a mapping, so the marker is returned; no
  // case wants that string, and cases that want null mismatch too.
  if (!doc.is_mapping() || doc.as_mapping().size() != 1) return YamlValue::string("<bad>");
  return doc.as_mapping()[0].second;
}

TEST(YamlReader, PlainScalarsResolveByTheCoreSchema) {
  using Y = YamlValue;
  const double inf = std::numeric_limits<double>::infinity();
  // Several rows sit on the edges of the integer range: 18446744073709551615 is 2^64 - 1 and stays
  // an integer, while one more, or the same value as 0x1 with sixteen zeros, becomes a float.
  // Below zero the switch comes just past -2^63.
  struct Case {
    const char* text;
    YamlValue want;
  } cases[] = {
      {"~", Y::null()},
      {"null", Y::null()},
      {"NULL", Y::null()},
      {"", Y::null()},
      {"true", Y::boolean(true)},
      {"False", Y::boolean(false)},
      {"yes", Y::string("yes")},
      {"no", Y::string("no")},
      {"on", Y::string("on")},
      {"off", Y::string("off")},
      {"tRue", Y::string("tRue")},
      {"2024-03-05", Y::string("2024-03-05")},
      {"2024-03-05 09:30:00", Y::string("2024-03-05 09:30:00")},
      {"42", Y::integer(42)},
      {"-42", Y::integer(-42)},
      {"+7", Y::integer(7)},
      {"-0", Y::integer(0)},
      {"09", Y::integer(9)},
      {"0o17", Y::integer(15)},
      {"0x1F", Y::integer(31)},
      {"0b11", Y::string("0b11")},
      {"1_000", Y::string("1_000")},
      {"1:30", Y::string("1:30")},
      {"18446744073709551615", Y::unsigned_integer(18446744073709551615u)},
      {"-9223372036854775808", Y::integer(std::numeric_limits<std::int64_t>::min())},
      {"18446744073709551616", Y::floating(18446744073709551616.0)},
      {"-9223372036854775809", Y::floating(-9223372036854775809.0)},
      {"0x10000000000000000", Y::floating(18446744073709551616.0)},
      {"1.5", Y::floating(1.5)},
      {"3.0", Y::floating(3.0)},
      {"1e5", Y::floating(1e5)},
      {"+.5", Y::floating(0.5)},
      {"5.", Y::floating(5.0)},
      {"-1E-3", Y::floating(-1e-3)},
      {"1e999", Y::floating(inf)},
      {".inf", Y::floating(inf)},
      {"-.Inf", Y::floating(-inf)},
      {"1.2.3", Y::string("1.2.3")},
      {"'42'", Y::string("42")},
      {"\"true\"", Y::string("true")},
      {"|\n  09\n", Y::string("09\n")},
  };
  for (const auto& c : cases) EXPECT_EQ(scalar_of(c.text), c.want) << c.text;
  // NaN is unequal to itself, so EXPECT_EQ in the table could not check it.
  YamlValue nan = scalar_of(".NaN");
  ASSERT_TRUE(nan.is_float());
  EXPECT_TRUE(std::isnan(nan.as_float()));
}

TEST(YamlReader, ExplicitTags) {
  using Y = YamlValue;
  EXPECT_EQ(scalar_of("!!str 42"), Y::string("42"));
  EXPECT_EQ(scalar_of("!!int \"42\""), Y::integer(42));
  EXPECT_EQ(scalar_of("!!float 2"), Y::floating(2.0));
  EXPECT_EQ(scalar_of("!!bool 'true'"), Y::boolean(true));
  EXPECT_EQ(scalar_of("!!null ''"), Y::null());
  EXPECT_EQ(scalar_of("! 42"), Y::string("42"));
  // Under an unknown tag a plain scalar stays text, so 5 is the string "5", but the items of a
  // tagged sequence still resolve by themselves, as the integers under !pt show.
  EXPECT_EQ(scalar_of("!mytag 5"), Y::tagged("!mytag", Y::string("5")));
  EXPECT_EQ(scalar_of("!!timestamp 2024-03-05"), Y::tagged("!!timestamp", Y::string("2024-03-05")));
  EXPECT_EQ(scalar_of("!pt [1, 2]"), Y::tagged("!pt", Y::sequence({Y::integer(1), Y::integer(2)})));
  EXPECT_EQ(scalar_of("!!seq [1]"), Y::sequence({Y::integer(1)}));
  for (const char* bad : {"!!int abc", "!!bool yes", "!!null 0", "!!float x", "!!str [1]"}) {
    auto r = parse_yaml_document(std::string("k: ") + bad + "\n");
    EXPECT_FALSE(r.has_value()) << bad;
  }
}

TEST(YamlReader, MappingsKeepOrderAndRejectDuplicateKeys) {
  using Y = YamlValue;
  // The last three keys all look like 1 but differ in type (integer, string, float), so they count
  // as distinct.
  YamlValue doc = read_ok("b: 1\na: 2\n1: x\n'1': y\n1.0: z\n");
  ASSERT_TRUE(doc.is_mapping());
  const auto& m = doc.as_mapping();
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[0].first, Y::string("b"));
  EXPECT_EQ(m[2].first, Y::integer(1));
  EXPECT_EQ(m[3].first, Y::string("1"));
  EXPECT_EQ(m[4].first, Y::floating(1.0));
  // Keys are compared by resolved value, not by spelling: 0x1 and 1 are both the integer 1, ~ and
  // null are both null, and 0.0 equals -0.0. Collections used as keys compare by content.
  for (const char* dup : {"a: 1\na: 2\n", "1: a\n1: b\n", "0x1: a\n1: b\n", "~: a\nnull: b\n",
                          "[1, 2]: a\n[1, 2]: b\n", "{a: 1, a: 2}\n", "0.0: a\n-0.0: b\n"}) {
    EXPECT_FALSE(parse_yaml_document(dup).has_value()) << dup;
  }
  EXPECT_TRUE(parse_yaml_document(".nan: a\n.nan: b\n").has_value());  // NaN equals nothing
}

TEST(YamlReader, DocumentsAndErrors) {
  EXPECT_EQ(read_ok(""), YamlValue::null());
  EXPECT_EQ(read_ok("# only a comment\n"), YamlValue::null());
  EXPECT_EQ(read_ok("--- a\n...\n"), YamlValue::string("a"));
  for (const char* bad : {"a: 1\n---\nb: 2\n", "a: [1\n", "a: *nope\n", "a: b: c\n", "\t- x\n"}) {
    auto r = parse_yaml_document(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_FALSE(r.error().empty());
  }
  EXPECT_FALSE(parse_yaml_document(std::string("a: \xff\n")).has_value());
}

TEST(YamlReader, AliasesExpandWithinABudget) {
  YamlValue doc = read_ok("a: &x [1, 2]\nb: *x\n");
  EXPECT_EQ(doc.as_mapping()[1].second, doc.as_mapping()[0].second);
  // Each level doubles the nodes: 2^20 leaves blow past the budget long before memory does.
  std::string bomb = "l0: &l0 [x, x]\n";
  // Line i names the anchor of line i - 1 twice, so l1 expands to 4 leaves, l2 to 8 and l3 to 16,
  // while the text itself stays under a kilobyte.
  for (int i = 1; i <= 20; ++i) {
    bomb += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [*l" + std::to_string(i - 1) +
            ", *l" + std::to_string(i - 1) + "]\n";
  }
  auto r = parse_yaml_document(bomb);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("alias"), std::string::npos);
  // Nested anchors each keep a copy of everything inside them: that is budgeted too.
  std::string inner = "[";
  for (int i = 0; i < 1000; ++i) inner += "x, ";
  inner += "x]";
  std::string nested;
  // No alias is used here. The 150 anchors each enclose the same 1001 items, about 150000 copied
  // nodes against a budget of 100000, and the depth of 151 stays below kYamlMaxDepth so that the
  // nesting error cannot come first.
  for (int i = 0; i < 150; ++i) nested += "&a" + std::to_string(i) + " [";
  nested += inner + std::string(150, ']');
  auto anchored = parse_yaml_document(nested);
  ASSERT_FALSE(anchored.has_value());
  EXPECT_NE(anchored.error().find("anchors"), std::string::npos);
  EXPECT_TRUE(parse_yaml_document("&a " + inner).has_value());
}

TEST(YamlReader, NestingIsCapped) {
  auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(parse_yaml_document(nested(kYamlMaxDepth)).has_value());
  auto r = parse_yaml_document(nested(kYamlMaxDepth + 1));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("nesting"), std::string::npos);
  EXPECT_FALSE(parse_yaml_document(nested(100000)).has_value());
  // An alias may not carry a deep value past the cap either.
  std::string deep = "a: &d " + nested(kYamlMaxDepth - 1) + "\nb: [*d]\n";
  // Under a, the mapping plus 255 sequences gives depth 256, which is allowed; under b, the extra
  // sequence around the alias makes it 257.
  EXPECT_FALSE(parse_yaml_document(deep).has_value());
}

// The reader follows YAML 1.1 here (libyaml): NEL, LS and PS are line breaks in plain and
// single-quoted scalars; NEL folds like a line feed, LS and PS are kept. Escapes always work.
TEST(YamlReader, NextLineAndSeparatorCharacters) {
  // The expected text is split into pieces because b, c and d are hex digits and would otherwise
  // be taken into the \x escape before them.
  EXPECT_EQ(scalar_of("\"a\\Nb\\Lc\\Pd\""), YamlValue::string("a\xC2\x85"
                                                              "b\xE2\x80\xA8"
                                                              "c\xE2\x80\xA9"
                                                              "d"));
  // The NEL folds to one space and the two spaces after it are dropped as indentation.
  EXPECT_EQ(scalar_of("'a\xC2\x85  b'"), YamlValue::string("a b"));
  EXPECT_EQ(scalar_of("'a\xE2\x80\xA8  b'"), YamlValue::string("a\xE2\x80\xA8"
                                                               "b"));
}

}  // namespace
}  // namespace brisol
