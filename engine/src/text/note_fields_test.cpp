/*
 * Checks the frontmatter accessors against small YAML documents and hand-built mappings. The cases
 * concentrate on boundaries: absent against null fields, string against integer keys, the limits
 * of int64, and timestamps with and without a zone. Where a result is dereferenced or its error is
 * read, an ASSERT usually comes first, so that a failed lookup ends the test there.
 */
#include "text/note_fields.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "text/json_value.hpp"
#include "text/yaml_reader.hpp"

namespace brisol {
namespace {

using Y = YamlValue;

TEST(NoteError, DisplayTexts) {
  EXPECT_EQ(NoteError::bad_field("count is null").display(), "bad field: count is null");
  EXPECT_EQ(NoteError::unparseable_date("x").display(), "unparseable date: x");
  EXPECT_EQ(NoteError::io("a.md: gone").display(), "io: a.md: gone");
}

// One document holds a field for each kind of value, so the text, lookup and mapping accessors can
// be compared on the same data.
TEST(FieldAccess, TextsAndLookups) {
  auto doc = parse_yaml_document(
      "title: ' Buy milk '\ncount: 3\nratio: 3.0\nbig: 1e20\nsmall: 0.00001\ntiny: "
      "0.000001\ndone: false\nnothing: ~\nempty: ''\ntags: [a]\nmeta: {k: v}\nnone: {}\n1: one\n"
      "!t tagged: x\n");
  ASSERT_TRUE(doc.has_value());
  const YamlValue& fm = *doc;
  EXPECT_EQ(get_field_text(fm, "title"), " Buy milk ");
  EXPECT_EQ(field_text_trimmed(fm, "title"), "Buy milk");
  EXPECT_EQ(get_field_text(fm, "count"), "3");
  EXPECT_EQ(get_field_text(fm, "ratio"), "3.0");
  EXPECT_EQ(get_field_text(fm, "big"), "1e20");
  // These two values sit on either side of the switch in notation: decimal exponent -5 is still
  // written positionally, -6 is not.
  EXPECT_EQ(get_field_text(fm, "small"), "0.00001");
  EXPECT_EQ(get_field_text(fm, "tiny"), "1e-6");
  EXPECT_EQ(get_field_text(fm, "done"), "false");
  // A null field has no text, just like an absent one, yet get_field finds it; the next line pins
  // that difference.
  EXPECT_EQ(get_field_text(fm, "nothing"), std::nullopt);
  EXPECT_NE(get_field(fm, "nothing"), nullptr);
  EXPECT_EQ(get_field_text(fm, "tags"), std::nullopt);
  EXPECT_EQ(get_field_text(fm, "absent"), std::nullopt);
  EXPECT_EQ(get_field(fm, "1"), nullptr);  // the key 1 is an integer
  ASSERT_NE(get_by_key_value(fm, Y::integer(1)), nullptr);
  EXPECT_EQ(*get_by_key_value(fm, Y::integer(1)), Y::string("one"));
  // The field is there but holds zero-length text, which this accessor reports as nothing. The
  // title below keeps its blanks, since the accessor does not trim.
  EXPECT_EQ(get_nonempty_field_text(fm, "empty"), std::nullopt);
  EXPECT_EQ(get_nonempty_field_text(fm, "title"), " Buy milk ");
  EXPECT_EQ(get_text_or_empty(fm, "absent"), "");
  EXPECT_EQ(field_text_trimmed(fm, "absent"), "");
  EXPECT_NE(get_nonempty_mapping(fm, "meta"), nullptr);
  // "none" is a mapping without entries and "tags" is a sequence; both are refused with a null
  // pointer.
  EXPECT_EQ(get_nonempty_mapping(fm, "none"), nullptr);
  EXPECT_EQ(get_nonempty_mapping(fm, "tags"), nullptr);
  EXPECT_EQ(get_mapping_or_empty(fm, "meta").size(), 1u);
  EXPECT_TRUE(get_mapping_or_empty(fm, "title").empty());
  EXPECT_EQ(get_field_text_in(static_cast<const YamlValue*>(nullptr), "title"), std::nullopt);
  EXPECT_EQ(get_field_text_in(&fm, "count"), "3");
  EXPECT_EQ(field_text_opt(nullptr), std::nullopt);
  auto keys = list_mapping_keys(fm);
  std::vector<std::string> want = {"title",   "count", "ratio", "big",  "small", "tiny", "done",
                                   "nothing", "empty", "tags",  "meta", "none",  "1"};
  EXPECT_EQ(keys, want);  // the tagged key has no text form
  EXPECT_EQ(field_text(Y::boolean(true)), "true");
}

// Numbers outside the int64 range saturate, while strings outside it are refused. The string
// 9223372036854775808 is one past the maximum and gives nothing, its negative is exactly the
// minimum, and the unsigned 2^64 - 1 is clamped to the maximum.
TEST(TypedReaders, IntegerAndFloatCoercion) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto kMax = std::numeric_limits<std::int64_t>::max();
  const auto kMin = std::numeric_limits<std::int64_t>::min();
  struct IntCase {
    YamlValue v;
    std::optional<std::int64_t> want;
  } ints[] = {
      {Y::string(" 42 "), 42},
      {Y::string("+7"), 7},
      {Y::string("-7"), -7},
      {Y::string("4.0"), std::nullopt},
      {Y::string("1 000"), std::nullopt},
      {Y::string(""), std::nullopt},
      {Y::string("9223372036854775808"), std::nullopt},
      {Y::string("-9223372036854775808"), kMin},
      {Y::floating(4.9), 4},
      {Y::floating(-4.9), -4},
      {Y::floating(nan), 0},
      {Y::floating(1e300), kMax},
      {Y::floating(-1e300), kMin},
      {Y::unsigned_integer(18446744073709551615u), kMax},
      {Y::integer(-3), -3},
      {Y::boolean(true), std::nullopt},
      {Y::null(), std::nullopt},
      {Y::sequence(), std::nullopt},
  };
  for (const auto& c : ints)
    EXPECT_EQ(coerce_int_value(c.v), c.want) << ::testing::PrintToString(c.want);

  // A digit is required on at least one side of the point and after an exponent letter, so ".5"
  // and "5." read while "." and "1e" do not.
  struct FloatCase {
    YamlValue v;
    std::optional<double> want;
  } floats[] = {
      {Y::string("2.5"), 2.5},
      {Y::string(" 1e3 "), 1000.0},
      {Y::string("1,5"), std::nullopt},
      {Y::string(".5"), 0.5},
      {Y::string("5."), 5.0},
      {Y::string("."), std::nullopt},
      {Y::string("-Infinity"), -std::numeric_limits<double>::infinity()},
      {Y::string("1e"), std::nullopt},
      {Y::integer(3), 3.0},
      {Y::boolean(false), std::nullopt},
  };
  for (const auto& c : floats) EXPECT_EQ(coerce_float_value(c.v), c.want);
  // NaN is unequal to itself, so this case cannot go through the EXPECT_EQ of the table.
  auto n = coerce_float_value(Y::string("NaN"));
  ASSERT_TRUE(n.has_value());
  EXPECT_TRUE(std::isnan(*n));

  EXPECT_EQ(value_as_int(nullptr), std::nullopt);
  EXPECT_EQ(value_as_float(nullptr), std::nullopt);
}

// The key "count" has no value after its colon and so reads as null, which must be an error and
// not the fallback.
TEST(TypedReaders, FieldErrors) {
  auto doc = parse_yaml_document("count:\nn: 5\nword: many\n");
  ASSERT_TRUE(doc.has_value());
  const YamlValue& fm = *doc;
  auto null_count = read_int_field(fm, "count", 1);
  ASSERT_FALSE(null_count.has_value());
  EXPECT_EQ(null_count.error().display(), "bad field: count is null");
  // The fallback 7 differs from the stored 5, so the two results show which path was taken.
  EXPECT_EQ(read_int_field(fm, "absent", 7), 7);
  EXPECT_EQ(read_int_field(fm, "n", 7), 5);
  EXPECT_EQ(read_int_field(fm, "word", 7).error().display(), "bad field: word is not an int");
  EXPECT_EQ(require_float_field(Y::string("x"), "ratio").error().display(),
            "bad field: ratio is not a float");
  EXPECT_EQ(get_non_null_field(fm, "count").state, NonNullField::State::Null);
  EXPECT_EQ(get_non_null_field(fm, "absent").state, NonNullField::State::Absent);
  auto present = get_non_null_field(fm, "n");
  EXPECT_EQ(present.state, NonNullField::State::Present);
  EXPECT_EQ(present.value, Y::integer(5));
}

// Only "a" and "c" qualify. "b" has no time, "d" has the text "5", the entry with a sequence as
// key has no key text despite its valid value, and "e" has no zone designator.
TEST(NoteFields, TimestampFieldsAndOptionalValues) {
  YamlMapping fm = {
      {YamlValue::string("a"), YamlValue::string("2025-03-01T10:00:00Z")},
      {YamlValue::string("b"), YamlValue::string("2025-03-01")},
      {YamlValue::string("c"), YamlValue::string("2025-03-01T10:00:00.5+02:00")},
      {YamlValue::string("d"), YamlValue::integer(5)},
      {YamlValue::sequence(), YamlValue::string("2025-03-01T10:00:00Z")},
      {YamlValue::string("e"), YamlValue::string("2025-03-01T10:00:00")},
  };
  using namespace std::chrono;
  std::vector<std::pair<std::string, sys_time<nanoseconds>>> found;
  // The position starts at 0 and is carried through the loop; resetting it would find "a" again
  // forever.
  std::size_t pos = 0;
  while (auto f = next_timestamp_field(fm, pos)) found.push_back(*f);
  const sys_days march1 = 2025y / 3 / 1;
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].first, "a");
  EXPECT_EQ(found[0].second, march1 + 10h);
  EXPECT_EQ(found[1].first, "c");
  // 10:00:00.5 at offset +02:00 is 08:00:00.5 in UTC, so the offset is subtracted and the fraction
  // kept.
  EXPECT_EQ(found[1].second, march1 + 8h + 500ms);

  // Wrapped in a YamlValue, the same entries are read through the overloads that accept any value.
  const auto note = YamlValue::mapping(fm);
  EXPECT_EQ(get_field_text(note, "d"), "5");
  EXPECT_EQ(get_field_text(note, "zzz"), std::nullopt);
  EXPECT_EQ(json_of_opt_yaml(YamlValue::integer(5), "dflt"), JsonValue(5));
  EXPECT_EQ(json_of_opt_yaml(std::nullopt, "dflt"), JsonValue("dflt"));
}

}  // namespace
}  // namespace brisol
