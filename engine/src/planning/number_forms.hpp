// Every text form of an hours value or other number that planning shows, in one place so that
// each form has a single definition and one table of tests. Also the rounding rules of the
// planner (round to 2 decimals, ties to even; round half away from zero into a saturated int).
#pragma once

#include <cstdint>
#include <string>

namespace brisol::planning {

// x * 100 rounded to the nearest integer with ties to even, divided by 100. NaN and infinities
// pass through unchanged.
double round2(double x);
// The same to one decimal (x * 10), and a negative zero result made 0.
double round1(double x);

// Rounds to the nearest integer with ties away from zero and converts to a signed 64-bit
// integer, saturating at the range ends; NaN gives 0.
std::int64_t round_to_int64(double x);

// Fixed with one decimal ("{:.1}"), correctly rounded on the exact binary value, ties to even:
// 2.26 -> "2.3", 3 -> "3.0".
std::string one_decimal_text(double x);

// Fixed with no decimals ("{:.0}"), correctly rounded on the exact binary value, ties to even:
// 2.4 -> "2", 2.6 -> "3", 2.5 -> "2".
std::string whole_text(double x);

// Hours text: the shortest decimal that reads back as the same value with at least one digit
// after the point (2 -> "2.0", 0.75 -> "0.75"); 1e16 or more, or below 1e-4 other than 0, in
// exponent form without padding ("1e-5", "1.5e16"). NaN and infinities: "nan", "inf", "-inf".
std::string hours_text(double x);

// The capacity line's number form: the shortest positional decimal that reads back as the same
// value, without a trailing ".0" (4.0 -> "4", 2.5 -> "2.5"); zero is "0" whatever its sign.
std::string capacity_number_text(double x);

// "The smaller/larger of" for hours: a NaN operand is ignored (the other one is taken); both
// NaN give NaN. One rule for every such choice in planning, so a NaN setting or effort can
// never poison the block and budget arithmetic that follows.
double smaller_of(double a, double b);
double larger_of(double a, double b);

}  // namespace brisol::planning
