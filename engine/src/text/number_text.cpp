/*
 * Turns numbers into text by splitting a double into its shortest round-trip digits and a decimal
 * exponent, then laying these out positionally or with an exponent. yaml_number_text picks the
 * writer by the kind of the value. The py_ functions follow other rules: they write whole numbers
 * without ".0" and do not use an exponent.
 */
#include "text/number_text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "text/json_value.hpp"

namespace brisol {

// For 1500.0 the scientific text is "1.5e+03", giving digits "15" and exponent 3: the point
// belongs after the first digit. x must be finite, as the text of NaN or infinity has no exponent
// to split off.
ShortestDigits shortest_digits(double x) {
  ShortestDigits out;
  out.negative = std::signbit(x);
  // Scientific form of to_chars without precision is the shortest round-trip text.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  auto e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') out.digits.push_back(c);
  }
  auto exp_text = text.substr(e + 1);
  // from_chars accepts a minus sign but not a plus.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), out.exponent);
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  return out;
}

std::string float_text_in_layout(double x, FloatLayout layout) {
  if (std::isnan(x)) return ".nan";
  if (std::isinf(x)) return x > 0 ? ".inf" : "-.inf";
  if (x == 0.0) return std::signbit(x) ? "-0.0" : "0.0";
  ShortestDigits d = shortest_digits(x);
  std::string out = d.negative ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  // With the default layout 1e16 gives "1e16", while 2500.0 has digits "25" and exponent 3, so two
  // zeros and ".0" are added for "2500.0".
  if (d.exponent >= layout.positional_min_exponent && d.exponent < 16) {
    if (d.exponent >= 0) {
      const int int_len = d.exponent + 1;
      if (n <= int_len) {
        out += d.digits;
        out.append(static_cast<std::size_t>(int_len - n), '0');
        out += ".0";
      } else {
        out += d.digits.substr(0, static_cast<std::size_t>(int_len));
        out += '.';
        out += d.digits.substr(static_cast<std::size_t>(int_len));
      }
    } else {
      out += "0.";
      // 0.00001 has exponent -5, so four zeros go between the point and its digit.
      out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
      out += d.digits;
    }
    return out;
  }
  out += d.digits[0];
  // The padded form keeps a fraction and at least two exponent digits: 1e16 becomes "1.0e+16".
  if (layout.padded_exponent) {
    out += '.';
    out += n > 1 ? d.digits.substr(1) : "0";
    out += fmt::format("e{}{:02}", d.exponent < 0 ? '-' : '+', std::abs(d.exponent));
    return out;
  }
  if (n > 1) {
    out += '.';
    out += d.digits.substr(1);
  }
  out += 'e';
  out += std::to_string(d.exponent);
  return out;
}

std::string float_number_text(double x) { return float_text_in_layout(x, FloatLayout{}); }

namespace {

// Below 1e15 a whole double converts to int64 exactly.
bool is_small_integral(double x) {
  return std::isfinite(x) && std::fabs(x) < 1e15 && std::trunc(x) == x;
}

}  // namespace

std::string py_number_text(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  if (is_small_integral(x)) return std::to_string(static_cast<std::int64_t>(x));
  // Fixed notation spells out all zeros: 5e-324 takes 326 characters.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

JsonValue py_number_json(double x) {
  // JSON has no NaN or infinity, so these become null.
  if (!std::isfinite(x)) return nullptr;
  if (is_small_integral(x)) return static_cast<std::int64_t>(x);
  return x;
}

std::string int_number_text(std::int64_t i) { return std::to_string(i); }
std::string uint_number_text(std::uint64_t u) { return std::to_string(u); }

std::optional<std::string> yaml_number_text(const YamlValue& v) {
  switch (v.kind()) {
    case YamlValue::Kind::UInt:
      return uint_number_text(v.as_uint());
    case YamlValue::Kind::Int:
      return int_number_text(v.as_int());
    case YamlValue::Kind::Float:
      return float_number_text(v.as_float());
    default:
      return std::nullopt;
  }
}

}  // namespace brisol
