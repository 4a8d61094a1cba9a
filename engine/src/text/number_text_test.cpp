/*
 * Pins the text of floats and integers by comparing it with literal strings. The tables sit on the
 * borders where the form changes, such as 1e15 against 1e16 and 0.00001 against 0.000001, so a
 * shifted threshold fails on a named value. The same floats go through the default layout, the
 * padded layout and the count form, which differ on purpose. Text comparison also catches the sign
 * of zero, which comparing doubles cannot, since 0.0 == -0.0.
 */
#include "text/number_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "text/json_value.hpp"

namespace brisol {
namespace {

TEST(NumberText, FloatLayouts) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {3.0, "3.0"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1.25e-7, "1.25e-7"},
      {1e20, "1e20"},
      {-1e-6, "-1e-6"},
      {123.25, "123.25"},
      {inf, ".inf"},
      {-inf, "-.inf"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {9999999999999998.0, "9999999999999998.0"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_number_text(c.x), c.text) << c.text;
  EXPECT_EQ(float_number_text(std::nan("")), ".nan");
}

TEST(NumberText, YamlNumbers) {
  EXPECT_EQ(yaml_number_text(YamlValue::integer(-42)), "-42");
  // This is 2^64 - 1, too large for a signed 64-bit integer, so it must stay unsigned all the way
  // to the text.
  EXPECT_EQ(yaml_number_text(YamlValue::unsigned_integer(18446744073709551615u)),
            "18446744073709551615");
  // The smallest signed value has no positive counterpart in 64 bits, so code that negates it
  // before printing would overflow.
  EXPECT_EQ(yaml_number_text(YamlValue::integer(std::numeric_limits<std::int64_t>::min())),
            "-9223372036854775808");
  EXPECT_EQ(yaml_number_text(YamlValue::floating(3.0)), "3.0");
  // The kind decides, not the content: a string that looks like a number gives nothing.
  EXPECT_EQ(yaml_number_text(YamlValue::string("3")), std::nullopt);
}

TEST(NumberText, EmitterLayoutStartsPositionalLaterAndPadsTheExponent) {
  // With -4 as the lower bound, 0.0001 stays positional, while 0.00001 turns into "1.0e-05"; the
  // default layout still writes it as "0.00001".
  const FloatLayout padded{.positional_min_exponent = -4, .padded_exponent = true};
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0001, "0.0001"},        {0.00001, "1.0e-05"}, {1.5e-7, "1.5e-07"}, {1e16, "1.0e+16"},
      {-1.25e100, "-1.25e+100"}, {123.5, "123.5"},     {-0.0, "-0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text_in_layout(c.value, padded), c.text) << c.value;
}

TEST(NumberText, CountsAsTextAndJson) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double x;
    const char* text;
    const char* json;  // the kind py_number_json gives
  } cases[] = {
      {7.0, "7", "int"},
      {10.5, "10.5", "float"},
      {-0.0, "0", "int"},
      {-3.0, "-3", "int"},
      {999999999999999.0, "999999999999999", "int"},
      {1e15, "1000000000000000", "float"},
      {1e20, "100000000000000000000", "float"},
      {1e-7, "0.0000001", "float"},
      {0.1 + 0.2, "0.30000000000000004", "float"},
      {inf, "inf", "null"},
      {-inf, "-inf", "null"},
  };
  // Text and JSON kind are checked together because the text alone hides the border:
  // 999999999999999 and 1e15 both print as plain digits, but the first is a JSON integer and the
  // second a float.
  for (const auto& c : cases) {
    EXPECT_EQ(py_number_text(c.x), c.text) << c.text;
    const JsonValue json = py_number_json(c.x);
    const std::string_view kind = json.is_null()             ? "null"
                                  : json.is_number_integer() ? "int"
                                  : json.is_number_float()   ? "float"
                                                             : "other";
    EXPECT_EQ(kind, c.json) << c.text;
  }
  EXPECT_EQ(py_number_text(std::nan("")), "nan");
  EXPECT_TRUE(py_number_json(std::nan("")).is_null());
  EXPECT_EQ(py_number_json(10.0).get<std::int64_t>(), 10);
}

}  // namespace
}  // namespace brisol
