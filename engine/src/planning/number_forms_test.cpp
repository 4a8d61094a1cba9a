/*
 * Pins the planner's number texts and rounding rules with tables of input and expected result. The
 * cases sit where the forms part ways: ties, signed zeros, the ends of the positional range, NaN
 * and infinities. Each loop prints its input on failure, so a broken row can be told from its
 * neighbours.
 */
#include "planning/number_forms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace brisol::planning {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct TextCase {
  double value;
  const char* text;
};

TEST(NumberForms, OneDecimalRoundsTheExactBinaryValueTiesToEven) {
  // The row -0.04 shows that the sign survives when the digits round to zero.
  const TextCase cases[] = {
      {2.26, "2.3"},   {3.0, "3.0"},
      {1.5, "1.5"},    {0.25, "0.2"},  // 0.25 is exact: tie to even
      {0.35, "0.3"},                   // 0.35 is 0.34999...
      {0.45, "0.5"},                   // 0.45 is 0.45000...1
      {-0.04, "-0.0"}, {999.0, "999.0"},
      {kNaN, "nan"},   {kInf, "inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(one_decimal_text(c.value), c.text) << c.value;
}

TEST(NumberForms, WholeFormRoundsTiesToEven) {
  // Both 2.5 and 3.5 are exact ties and go to the even neighbour, 2 and 4; rounding half up would
  // give 3 for the first.
  const TextCase cases[] = {{2.4, "2"},     {2.6, "3"},   {2.5, "2"}, {3.5, "4"},
                            {999.0, "999"}, {-2.0, "-2"}, {0.0, "0"}, {-739000.0, "-739000"}};
  for (const auto& c : cases) EXPECT_EQ(whole_text(c.value), c.text) << c.value;
}

TEST(NumberForms, HoursTextIsShortestWithAPointAndExponentOutsideTheRange) {
  // The rows bracket both ends of the positional range: 1e-4 is inside and 9.9e-5 outside, while
  // 9999999999999998.0 is the last double below 1e16, which already takes the exponent form.
  const TextCase cases[] = {
      {2.0, "2.0"},       {0.75, "0.75"},
      {0.1, "0.1"},       {1.0 / 3, "0.3333333333333333"},
      {0.0, "0.0"},       {-0.0, "-0.0"},
      {1e-4, "0.0001"},   {9.9e-5, "9.9e-5"},
      {1e-5, "1e-5"},     {1e16, "1e16"},
      {1.5e16, "1.5e16"}, {9999999999999998.0, "9999999999999998.0"},
      {-2.5, "-2.5"},     {kNaN, "nan"},
      {kInf, "inf"},      {-kInf, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(hours_text(c.value), c.text) << c.value;
}

TEST(NumberForms, CapacityNumberDropsTheTrailingPointZero) {
  // 1e20 stays positional here, where hours_text would switch to an exponent.
  const TextCase cases[] = {{4.0, "4"},
                            {2.5, "2.5"},
                            {0.0, "0"},
                            {-0.0, "0"},
                            {3.33, "3.33"},
                            {10.0, "10"},
                            {1e20, "100000000000000000000"}};
  for (const auto& c : cases) EXPECT_EQ(capacity_number_text(c.value), c.text) << c.value;
}

TEST(NumberForms, Round2IsTiesToEvenOnTheScaledValue) {
  // 0.125 scales to 12.5 and goes to 12, 0.375 scales to 37.5 and goes to 38. For -0.125 the floor
  // of -12.5 is the odd -13, so the result moves up to -12.
  struct Case {
    double in, out;
  } cases[] = {{2.004, 2.0},    {0.125, 0.12},   {0.375, 0.38},
               {2.675, 2.68},  // the product rounds to 267.5, a tie
               {-0.125, -0.12}, {1.0 / 3, 0.33}, {2.0, 2.0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(round2(c.in), c.out) << c.in;
  // NaN is unequal to itself, so an equality check could not pass.
  EXPECT_TRUE(std::isnan(round2(kNaN)));
  EXPECT_EQ(round2(kInf), kInf);
}

TEST(NumberForms, RoundToInt64IsHalfAwayFromZeroAndSaturates) {
  EXPECT_EQ(round_to_int64(2.5), 3);
  EXPECT_EQ(round_to_int64(-2.5), -3);
  EXPECT_EQ(round_to_int64(2.4), 2);
  EXPECT_EQ(round_to_int64(kNaN), 0);
  // Converting a double outside the integer's range is undefined in C++, so the limits have to be
  // tested before the cast.
  EXPECT_EQ(round_to_int64(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(round_to_int64(-kInf), std::numeric_limits<std::int64_t>::min());
}

// The one NaN rule of planning: a NaN operand of "the smaller/larger of" is ignored.
TEST(NumberForms, SmallerAndLargerIgnoreNaN) {
  // Both operand orders are checked because a plain comparison such as std::min gives a different
  // answer depending on which side holds the NaN.
  EXPECT_EQ(smaller_of(kNaN, 0.75), 0.75);
  EXPECT_EQ(smaller_of(0.75, kNaN), 0.75);
  EXPECT_EQ(larger_of(0.0, kNaN), 0.0);
  EXPECT_EQ(larger_of(kNaN, 0.0), 0.0);
  EXPECT_TRUE(std::isnan(smaller_of(kNaN, kNaN)));
  EXPECT_EQ(smaller_of(1.0, 2.0), 1.0);
  EXPECT_EQ(larger_of(1.0, 2.0), 2.0);
}

}  // namespace
}  // namespace brisol::planning
