#include "text/literals.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "text/yaml_reader.hpp"

namespace brisol {
namespace {

using Y = YamlValue;

TEST(Literals, YamlLiteralTextTable) {
  const std::pair<Y, std::string> cases[] = {
      {Y::null(), "null"},
      {Y::boolean(true), "true"},
      {Y::integer(-4), "-4"},
      {Y::floating(2.0), "2.0"},
      {Y::floating(1e16), "1e16"},
      {Y::string("yes"), "\"yes\""},
      {Y::string("2024-03-05"), "2024-03-05"},
      {Y::string("2024-03-05T09:30"), "2024-03-05T09:30"},
      {Y::string("2024-03-05T09:30:00"), "2024-03-05T09:30:00"},
      {Y::string("2024-03-05 09:30"), "\"2024-03-05 09:30\""},
      {Y::string("2024-03-05T09:30:00Z"), "\"2024-03-05T09:30:00Z\""},
      {Y::string("2024-3-05"), "\"2024-3-05\""},
      // Arabic-Indic digits are decimal digits too.
      {Y::string("\u0662\u0660\u0662\u0664-\u0660\u0663-\u0660\u0665"),
       "\u0662\u0660\u0662\u0664-\u0660\u0663-\u0660\u0665"},
      {Y::string("a \"q\"\n\tb\x01"), "\"a \\\"q\\\"\\n\\tb\\u0001\""},
      {Y::string(""), "\"\""},
      {Y::sequence({Y::string("a"), Y::string("b")}), "[a, b]"},
      {Y::mapping({{Y::string("b"), Y::integer(2)}, {Y::string("a"), Y::integer(1)}}),
       "{a: 1, b: 2}"},
      {Y::sequence(), "[]"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(yaml_literal_text(v), text) << text;
}

TEST(Literals, TaggedScalarStaysOnOneLine) {
  // The flow text of a tagged scalar ends with a document end marker line; written into a
  // frontmatter line it would end the frontmatter document, so only the scalar is kept.
  EXPECT_EQ(yaml_literal_text(Y::tagged("!t", Y::string("bar"))), "bar");
  EXPECT_EQ(yaml_literal_text(parse_yaml_literal("!t [a]")), "[a]");
}

TEST(Literals, RoundTripThroughTheReader) {
  for (const Y& v : {Y::null(), Y::boolean(false), Y::integer(7), Y::integer(-7), Y::floating(0.1),
                     Y::floating(1e-7), Y::string("yes"), Y::string("~"), Y::string("2024-03-05"),
                     Y::string("a: b"), Y::string("123"),
                     Y::sequence({Y::string("a"), Y::integer(1), Y::string("no")})}) {
    EXPECT_EQ(parse_yaml_literal(yaml_literal_text(v)), v) << yaml_literal_text(v);
  }
}

TEST(Literals, ParseYamlLiteral) {
  EXPECT_EQ(parse_yaml_literal("3"), Y::integer(3));
  EXPECT_EQ(parse_yaml_literal("3.0"), Y::floating(3.0));
  EXPECT_EQ(parse_yaml_literal("[a, b]"), Y::sequence({Y::string("a"), Y::string("b")}));
  EXPECT_EQ(parse_yaml_literal("[a, b"), Y::null());  // unreadable
  EXPECT_EQ(parse_yaml_literal("{a: 1, a: 2}"), Y::null());
  EXPECT_EQ(parse_yaml_literal(""), Y::null());
}

TEST(Literals, JsonLiteralText) {
  EXPECT_EQ(json_literal_text(*parse_json(R"(["a", 1, 2.0, null])")), "[a, 1, 2.0, null]");
  EXPECT_EQ(json_literal_text(*parse_json(R"("2024-03-05")")), "2024-03-05");
  EXPECT_EQ(json_literal_text(*parse_json(R"("on")")), "\"on\"");
  EXPECT_EQ(json_literal_text(JsonValue(std::nan(""))), "null");
}

TEST(Literals, QuoteYamlLine) {
  EXPECT_EQ(quote_yaml_line("say \"hi\"\nnow\r\\"), "\"say \\\"hi\\\" now \\\\\"");
  EXPECT_EQ(quote_yaml_line(""), "\"\"");
  // What it writes reads back as the text with its line breaks turned into blanks.
  EXPECT_EQ(parse_yaml_literal(quote_yaml_line("a \"b\" \\ c\r\nd")), Y::string("a \"b\" \\ c  d"));
  // Controls and the Unicode line separators a feed title may carry read back as blanks.
  EXPECT_EQ(quote_yaml_line("a\tb\x01"
                            "c\x7f\xC2\x85"
                            "d\xE2\x80\xA8"
                            "e\xE2\x80\xA9\xC3\xA9"),
            "\"a b c  d e \xC3\xA9\"");
  EXPECT_EQ(parse_yaml_literal(quote_yaml_line("x\x0By\x0Cz")), Y::string("x y z"));
}

}  // namespace
}  // namespace brisol
