#include "planning/number_forms.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace brisol::planning {

namespace {

// Rounds to the nearest integer, ties to even, without depending on the floating-point
// environment's rounding mode.
double round_half_even(double y) {
  if (!std::isfinite(y)) return y;
  double fl = std::floor(y);
  double diff = y - fl;  // exact for doubles: both share the same exponent range
  if (diff < 0.5) return fl;
  if (diff > 0.5) return fl + 1.0;
  return std::fmod(fl, 2.0) == 0.0 ? fl : fl + 1.0;
}

std::string non_finite_text(double x) {
  if (std::isnan(x)) return "nan";
  return x < 0 ? "-inf" : "inf";
}

// Shortest round-trip digits in positional (fixed) layout.
std::string shortest_fixed(double x) {
  std::array<char, 400> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed);
  return std::string(buf.data(), res.ptr);
}

// Shortest round-trip digits in exponent layout, rewritten as mantissa "e" exponent with no
// sign for positive exponents and no padding: 1e-05 -> 1e-5, 1.5e+16 -> 1.5e16.
std::string shortest_exponent(double x) {
  std::array<char, 64> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::scientific);
  std::string_view text(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  std::size_t e = text.find('e');
  std::string out(text.substr(0, e));
  std::string_view exp = text.substr(e + 1);
  bool negative = !exp.empty() && exp.front() == '-';
  if (!exp.empty() && (exp.front() == '-' || exp.front() == '+')) exp.remove_prefix(1);
  while (exp.size() > 1 && exp.front() == '0') exp.remove_prefix(1);
  out += 'e';
  if (negative) out += '-';
  out += exp;
  return out;
}

}  // namespace

double round2(double x) {
  if (!std::isfinite(x)) return x;
  return round_half_even(x * 100.0) / 100.0;
}

double round1(double x) {
  if (!std::isfinite(x)) return x;
  return round_half_even(x * 10.0) / 10.0 + 0.0;
}

std::int64_t round_to_int64(double x) {
  if (std::isnan(x)) return 0;
  double r = std::round(x);  // ties away from zero
  constexpr double kTwo63 = 9223372036854775808.0;
  if (r >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  if (r < -kTwo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

std::string one_decimal_text(double x) { return fmt::format(FMT_COMPILE("{:.1f}"), x); }

std::string whole_text(double x) { return fmt::format(FMT_COMPILE("{:.0f}"), x); }

std::string hours_text(double x) {
  if (!std::isfinite(x)) return non_finite_text(x);
  double a = std::fabs(x);
  if (a == 0.0 || (a >= 1e-4 && a < 1e16)) {
    std::string s = shortest_fixed(x);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  }
  return shortest_exponent(x);
}

std::string capacity_number_text(double x) {
  if (!std::isfinite(x)) return non_finite_text(x);
  if (x == 0.0) return "0";
  return shortest_fixed(x);
}

double smaller_of(double a, double b) { return std::fmin(a, b); }
double larger_of(double a, double b) { return std::fmax(a, b); }

}  // namespace brisol::planning
