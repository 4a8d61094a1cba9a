// The one text form of numbers read from YAML, used wherever such a number is shown as text:
// integers in decimal, floats as the shortest digits that read back as the same value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/yaml_value.hpp"

namespace brisol::inline store {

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

// The shortest round-trip digits of a finite non-zero x: |x| is <d0>.<d1...> times
// 10^exponent.
struct ShortestDigits {
  std::string digits;  // no sign, no point, no leading or trailing zeros (at least one digit)
  int exponent = 0;    // of the first digit
  bool negative = false;
};
ShortestDigits shortest_digits(double finite_x);

}  // namespace brisol::store
