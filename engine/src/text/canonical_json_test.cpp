/*
 * Pins the bytes the writer gives, the errors the reader reports and the values the accessors
 * return. Many cases go in as JSON text through parsed(), so they exercise the reader along with
 * the function under test; values JSON text cannot express, such as NaN and the infinities, are
 * built directly. The reader of top-level texts is held against parse_json itself, since both must
 * give the same answer for a line, broken lines included.
 */
#include "text/canonical_json.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "text/json_value.hpp"

namespace brisol {
namespace {

// A text that does not parse marks the test as failed and gives null, so the remaining checks
// still run.
JsonValue parsed(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(JsonValue{});
}

TEST(CanonicalJson, SortsKeysByBytesAtEveryDepth) {
  EXPECT_EQ(canonical_json(parsed(R"({"b": 1, "a": {"d": null, "c": true}})")),
            R"({"a": {"c": true, "d": null}, "b": 1})");
  // Upper case before lower case; é (C3 A9) after z.
  EXPECT_EQ(canonical_json(parsed(R"({"é": 1, "z": 2, "a": 3, "Z": 4})")),
            R"({"Z": 4, "a": 3, "z": 2, "é": 1})");
  // The key b goes in before a, so the order of the output comes from the sorted tree and not from
  // insertion.
  JsonValue v = JsonValue::object();
  v["b"] = JsonValue::array({1, 2.5});
  v["a"] = "é";
  EXPECT_EQ(canonical_json(v), R"({"a": "é", "b": [1, 2.5]})");
  EXPECT_EQ(json_compact_text(v), R"({"a":"é","b":[1,2.5]})");
}

TEST(CanonicalJson, EmptyCollectionsAndScalars) {
  EXPECT_EQ(canonical_json(parsed("[{}]")), "[{}]");
  EXPECT_EQ(canonical_json(parsed("[[], {}, null, false, true]")), "[[], {}, null, false, true]");
  EXPECT_EQ(json_compact_text(parsed("[[], {}, null, false, true]")), "[[],{},null,false,true]");
  // 2^64-1 fits only the unsigned kind and -2^63 only the signed one. Each takes 20 characters,
  // which the 24-byte buffer of write_integer holds.
  EXPECT_EQ(canonical_json(parsed("18446744073709551615")), "18446744073709551615");
  EXPECT_EQ(canonical_json(parsed("-9223372036854775808")), "-9223372036854775808");
  EXPECT_EQ(canonical_json(JsonValue(-5)), "-5");
}

TEST(CanonicalJson, FloatsUseTheNumberTextAndNonFiniteIsNull) {
  // A finite float keeps a point or an exponent in its text, so it is read back as a float: 1.0
  // must not become 1, which json_equal tells apart from it. Negative zero keeps its sign.
  const std::pair<double, const char*> cases[] = {
      {1e16, "1e16"},
      {100.0, "100.0"},
      {1.0, "1.0"},
      {0.5, "0.5"},
      {1.5e-7, "1.5e-7"},
      {-0.0, "-0.0"},
      {0.00001, "0.00001"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(canonical_json(JsonValue(d)), text) << d;
  // Read floats stay floats.
  EXPECT_EQ(canonical_json(parsed("[1.0, 1e2, 1]")), "[1.0, 100.0, 1]");
}

TEST(CanonicalJson, StringEscapes) {
  EXPECT_EQ(canonical_json(JsonValue("\t\n\x01\xC3\xA9")), "\"\\t\\n\\u0001\xC3\xA9\"");
  EXPECT_EQ(canonical_json(JsonValue("\"\\\b\f\r\x1b\x7f/")), "\"\\\"\\\\\\b\\f\\r\\u001b\x7f/\"");
  // The length is given because a plain C string would end at the NUL.
  EXPECT_EQ(canonical_json(JsonValue(std::string("a\0b", 3))), "\"a\\u0000b\"");
  // Raw non-ASCII, never \u escapes; a byte that is not UTF-8 becomes U+FFFD.
  EXPECT_EQ(canonical_json(JsonValue("\xF0\x9F\x98\x80")), "\"\xF0\x9F\x98\x80\"");
  EXPECT_EQ(canonical_json(JsonValue("a\xFF")), "\"a\xEF\xBF\xBD\"");
  // Keys are escaped the same way.
  JsonValue o = JsonValue::object();
  o["a\"b"] = 1;
  EXPECT_EQ(canonical_json(o), R"({"a\"b": 1})");
}

TEST(ParseJson, KeepsNumberKinds) {
  const JsonValue v = parsed(R"([1, -1, 1.0, 18446744073709551615, 184467440737095516150])");
  ASSERT_TRUE(v.is_array());
  // An integer without a minus sign is read as unsigned, while JsonValue(5) built from an int is
  // signed; this is why json_equal has to compare across the two kinds.
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_TRUE(v[1].is_number_integer());
  EXPECT_TRUE(v[2].is_number_float());
  EXPECT_TRUE(v[3].is_number_unsigned());
  EXPECT_TRUE(v[4].is_number_float());  // beyond 2^64-1: read as a float
}

TEST(ParseJson, ErrorsNameKindLineAndColumnButNeverTheInput) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The column is that of the last byte taken: in {"a" 1} the 1 in column 6 stands where a colon
  // must. When the text ends too early it is one past the last byte, so [1, gives column 4.
  const Case cases[] = {
      {"", "unexpected end of input at line 1, column 1"},
      {"[1,", "unexpected end of input at line 1, column 4"},
      {"{\n  \"token\": secret-abc\n}", "invalid literal at line 2, column 12"},
      {"{\"a\": \"secret-abc", "invalid string at line 1, column 18"},
      {"[1, -secret]", "invalid number at line 1, column 6"},
      {"{\"a\" 1}", "unexpected token at line 1, column 6"},
      {"[1] [2]", "unexpected token at line 1, column 5"},
      {"[1e999]", "number out of range at line 1, column 6"},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
    // Three of the texts hold this word at the point of failure, where the library's own message
    // would quote it.
    EXPECT_EQ(r.error().message.find("secret"), std::string::npos);
  }
}

TEST(ParseJson, ANulByteOutsideAStringIsASyntaxErrorWhereverItStands) {
  using namespace std::string_literals;
  // The s literals keep the bytes after the NUL. An error reported beyond the NUL's offset gives
  // way to the syntax error, unless it is an invalid string. In the last case the reader stops at
  // byte 4, before the NUL at byte 6, so its own error stands.
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      // After a whole value: nothing but blanks may follow, and a NUL is not a blank.
      {"[1]\0junk"s, "syntax error at line 1, column 4"},
      {"{\"a\": 1}\n  \0"s, "syntax error at line 2, column 3"},
      {"12\0"s, "syntax error at line 1, column 3"},
      // Before the value ends, and as the whole text.
      {"\0"s, "syntax error at line 1, column 1"},
      {"[1,\0 2]"s, "syntax error at line 1, column 4"},
      {"tru\0e"s, "syntax error at line 1, column 4"},
      // Inside a string it is an unescaped control character, as before.
      {"\"a\0b\""s, "invalid string at line 1, column 3"},
      // An error before the NUL stands as it is.
      {"[1 2]\0"s, "unexpected token at line 1, column 4"},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.text);
    // PrintToString shows the NUL as an escape, so the failing case can be told from the output.
    ASSERT_FALSE(r.has_value()) << ::testing::PrintToString(c.text);
    EXPECT_EQ(r.error().message, c.message) << ::testing::PrintToString(c.text);
  }
  // An escaped NUL is text like any other.
  EXPECT_EQ(parse_json("\"a\\u0000b\"").value(), JsonValue("a\0b"s));
}

TEST(ParseJson, CapsNesting) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_json(nested(kJsonMaxDepth)).has_value());
  // The 257th bracket takes the depth past the cap when 257 bytes have been taken, hence column
  // 257.
  auto deep = parse_json(nested(kJsonMaxDepth + 1));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message, "nesting deeper than 256 levels at line 1, column 257");
  // Hostile depth: an error, not an exhausted stack.
  auto hostile = parse_json(std::string(1000000, '[') + "{\"a\":" + std::string(1000000, '{'));
  ASSERT_FALSE(hostile.has_value());
  // The reader stops at the 257th bracket, so the braces further on are never reached.
  EXPECT_EQ(hostile.error().kind, "nesting deeper than 256 levels");
}

// The top-level texts read without building the value are what json_str_field gives on the
// parsed value, whatever the line holds.
TEST(JsonTopLevelTexts, GiveWhatTheParsedValueGives) {
  constexpr std::array<std::string_view, 3> kKeys = {"phase", "runner", "ts"};
  // The object around the arrays is a level of its own: deep(255) reaches 256 levels and is read,
  // deep(256) reaches 257 and is refused.
  const auto deep = [](int depth) {
    return "{\"phase\": \"end\", \"x\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  // Among these are wanted keys that are nested, spelled with an escape or repeated with another
  // kind of value, and lines that break only after a wanted text has been read.
  const std::vector<std::string> lines = {
      R"({"phase": "end", "runner": "manual", "ts": "2026-03-04T08:00:00Z", "steps": [{"phase": "step", "runner": 1}]})",
      R"({"phase": "start", "phase": 3, "runner": 2, "runner": "cron"})",  // the last one counts
      R"({"phase": {"phase": "end"}, "runner": ["manual"], "ts": null})",
      R"({"ph\u0061se": "e\u006ed", "runner": "tab\there \u00e9\ud83d\ude00"})",
      R"({"steps": {"phase": "end"}, "ts": "t"})",
      R"(["phase", "end"])",
      R"("phase")",
      R"({"phase": "end")",
      R"({"phase": "end"} {"phase": "end"})",
      R"({"phase": "end", "runner": "a"}  )",
      std::string("{\"phase\": \"end\"}\0{\"runner\": \"x\"}", 31),
      std::string("{\"phase\": \"e\0d\"}", 17),
      R"({"phase": "end", "runner": tru})",
      R"({"phase": "end", "runner": "\ud83d\ude00", "x": -0})",  // left to the tree reader
      R"({"phase": "end", "runner": "\udc00"})",
      R"({"phase": "end", "n": 123456789012345678901234567890})",
      "\xef\xbb\xbf{\"phase\": \"end\"}",
      "{\"phase\": \"\xff\"}",
      deep(kJsonMaxDepth - 1),
      deep(kJsonMaxDepth),
      "",
  };
  for (const std::string& line : lines) {
    const auto value = parse_json(line);
    // A line that does not parse is held to an empty object, so nothing is expected for all three
    // keys. With "runner": tru the phase read before it must be dropped again.
    const JsonValue tree = value ? *value : JsonValue::object();
    std::vector<std::optional<std::string>> expected;
    for (const std::string_view key : kKeys) expected.push_back(json_str_field(tree, key));
    EXPECT_EQ(json_top_level_texts(line, kKeys), expected) << line;
  }
  // The comparison above would also pass if both sides gave nothing, so a few answers are pinned
  // by value. In the second line runner is first 2 and then "cron", and the later one counts.
  EXPECT_EQ(json_top_level_texts(lines[0], kKeys)[1], "manual");
  EXPECT_EQ(json_top_level_texts(lines[1], kKeys)[1], "cron");
  EXPECT_EQ(json_top_level_texts(deep(kJsonMaxDepth - 1), kKeys)[0], "end");
  EXPECT_EQ(json_top_level_texts(deep(kJsonMaxDepth), kKeys)[0], std::nullopt);
}

TEST(JsonEqual, IsKindSensitive) {
  EXPECT_FALSE(json_equal(JsonValue(2), JsonValue(2.0)));
  EXPECT_FALSE(json_equal(parsed("[2]"), parsed("[2.0]")));
  EXPECT_FALSE(json_equal(parsed(R"({"a": 2})"), parsed(R"({"a": 2.0})")));
  EXPECT_TRUE(json_equal(parsed(R"({"a": [1, {"b": null}]})"), parsed(R"({"a":[1,{"b":null}]})")));
  // One integer value, whether held signed or unsigned.
  EXPECT_TRUE(json_equal(JsonValue(5), parsed("5")));
  // Cast to unsigned, -1 becomes 2^64-1, so without the check on the sign these two would be
  // equal.
  EXPECT_FALSE(json_equal(JsonValue(-1), JsonValue(std::numeric_limits<std::uint64_t>::max())));
  EXPECT_FALSE(json_equal(JsonValue(std::nan("")), JsonValue(std::nan(""))));
  EXPECT_FALSE(json_equal(JsonValue("1"), JsonValue(1)));
  EXPECT_FALSE(json_equal(parsed(R"({"a": 1})"), parsed(R"({"b": 1})")));
  EXPECT_FALSE(json_equal(parsed("[1]"), parsed("[1, 2]")));
}

TEST(Sha256Hex, KnownDigests) {
  // These are the well-known digests of no bytes and of abc, so a digest that merely agrees with
  // itself would fail.
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(JsonAccessors, StringFieldsAndIntegers) {
  const JsonValue o = parsed(R"({"s": "x", "n": 1})");
  EXPECT_EQ(json_str_field(o, "s"), "x");
  EXPECT_EQ(json_str_field(o, "n"), std::nullopt);
  EXPECT_EQ(json_str_field(o, "missing"), std::nullopt);
  // An array has no keys, and asking it for one gives nothing instead of throwing.
  EXPECT_EQ(json_get_string(parsed("[1]"), "s"), std::nullopt);

  // The texts are JSON, so the quotes decide the path taken. A string must be a whole integer once
  // trimmed: "4.0" stops at the point and gives nothing, while the bare 4.9 is truncated to 4.
  // Overflow differs as well: a string with too many digits gives nothing, a bare number
  // saturates.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {R"(" 42 ")", 42},
      {R"("+7")", 7},
      {R"("-7")", -7},
      {R"("4.0")", std::nullopt},
      {R"("+-7")", std::nullopt},
      {R"("")", std::nullopt},
      {R"("99999999999999999999")", std::nullopt},
      {"12", 12},
      {"-12", -12},
      {"18446744073709551615", INT64_MAX},
      {"4.9", 4},
      {"-4.9", -4},
      {"1e300", INT64_MAX},
      {"-1e300", INT64_MIN},
      {"true", 1},
      {"false", 0},
      {"null", std::nullopt},
      {"[1]", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(json_as_int(parsed(text)), want) << text;
  // NaN is answered before the cast to an integer, whose result would be undefined for it.
  EXPECT_EQ(json_as_int(JsonValue(std::nan(""))), 0);
}

}  // namespace
}  // namespace brisol
