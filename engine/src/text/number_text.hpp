// The one text form of numbers read from YAML, used wherever such a number is shown as text:
// integers in decimal, floats as the shortest digits that read back as the same value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "text/json_fwd.hpp"
#include "text/yaml_value.hpp"

namespace brisol {

// NaN ".nan", infinities ".inf" / "-.inf"; positional with at least one fraction digit when
// 1e-5 <= |x| < 1e16 or x is zero (0.0, -0.0, 0.00001); otherwise scientific without padding
// or "+" (1e16, 1.5e16, 1e-6, 1.25e-7).
std::string float_number_text(double x);

// How a finite or special float is laid out as text: positional with at least one fraction digit
// when 10^positional_min_exponent <= |x| < 1e16 or x is zero, scientific otherwise. The short
// scientific form is "1e16" / "1.5e-7"; the padded one always has a fraction digit, a sign and
// two exponent digits ("1.0e+16", "1.5e-07").
struct FloatLayout {
  int positional_min_exponent = -5;
  bool padded_exponent = false;
};
std::string float_text_in_layout(double x, FloatLayout layout);

// Decimal text of an integer ("-" for negatives).
std::string int_number_text(std::int64_t i);
std::string uint_number_text(std::uint64_t u);

// The number text of a YAML number (UInt, Int or Float); nothing for every other kind.
std::optional<std::string> yaml_number_text(const YamlValue& v);

// A float shown to the student as a count (points, hours): below 10^15 in magnitude and without
// a fractional part as an integer ("7", "-0.0" as "0"); otherwise the shortest decimal that reads
// back as the same value, never with an exponent ("7.5", "1e20" as "100000000000000000000");
// "nan", "inf", "-inf".
std::string py_number_text(double x);
// The same float as a JSON value: those integral values as integers, NaN and infinities as null,
// every other value as a float.
JsonValue py_number_json(double x);

// The shortest round-trip digits of a finite non-zero x: |x| is <d0>.<d1...> times
// 10^exponent.
struct ShortestDigits {
  std::string digits;  // no sign, no point, no leading or trailing zeros (at least one digit)
  int exponent = 0;    // of the first digit
  bool negative = false;
};
ShortestDigits shortest_digits(double finite_x);

}  // namespace brisol
