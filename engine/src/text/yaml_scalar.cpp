/*
 * Gives the YAML writer what it needs to choose a style for a scalar. scalar_text turns a node
 * into text, code_points decodes such text for analyze, which reports the styles able to hold it,
 * and plain_reads_as_other_type tests the undecoded text for a change of type. The two checks are
 * independent: analyze looks at syntax and knows nothing of types, so a plain style needs the
 * approval of both. The compiled patterns are the one piece of shared state.
 */
#include "text/yaml_scalar.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "text/dates.hpp"
#include "text/number_text.hpp"
#include "text/yaml_reader.hpp"

namespace brisol::yaml_scalar {
namespace {

// Plain texts that a YAML 1.1 reader would take for another type.
struct ResolverPatterns {
  // One match anywhere is enough, so the order has no effect. The integer pattern includes base-60
  // forms, so "1:30" matches although our own reader takes it for a string, and the null pattern
  // ends in an empty alternative that matches the empty text.
  RE2 patterns[8] = {
      RE2("^(?:yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)$"),
      RE2(R"(^(?:[-+]?(?:[0-9][0-9_]*)\.[0-9_]*(?:[eE][-+][0-9]+)?|\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\.[0-9_]*|[-+]?\.(?:inf|Inf|INF)|\.(?:nan|NaN|NAN))$)"),
      RE2("^(?:[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+|[-+]?[1-9]"
          "[0-9_]*(?::[0-5]?[0-9])+)$"),
      RE2("^(?:<<)$"),
      RE2("^(?:~|null|Null|NULL|)$"),
      RE2(R"(^(?:[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]|[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?(?:[Tt]|[ \t]+)[0-9][0-9]?:[0-9][0-9]:[0-9][0-9](?:\.[0-9]*)?(?:[ \t]*(?:Z|[-+][0-9][0-9]?(?::[0-9][0-9])?))?)$)"),
      RE2("^(?:=)$"),
      RE2(R"(^(?:!|&|\*)$)"),
  };
  // RE2 reports a bad pattern through ok() instead of throwing, and such a pattern would match
  // nothing, letting texts through unquoted; hence the abort.
  ResolverPatterns() {
    for (const RE2& re : patterns) {
      if (!re.ok()) {
        std::fputs("resolver pattern\n", stderr);
        std::abort();
      }
    }
  }
};

// Compiled on the first call and then shared; the language makes this initialization happen once
// even with several threads.
const ResolverPatterns& resolver_patterns() {
  static const ResolverPatterns compiled;
  return compiled;
}

std::string int_text(YamlOutInt v) {
  if (v == 0) return "0";
  bool negative = v < 0;
  // The magnitude is taken in unsigned arithmetic because negating the smallest signed value would
  // overflow. Digits come out last first: -42 gives "24", then "24-", then "-42" after the
  // reversal.
  unsigned __int128 u = negative
                            ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(v)
                            : static_cast<unsigned __int128>(v);
  std::string digits;
  while (u > 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  if (negative) digits.push_back('-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

// Positional from 1e-4; scientific with a padded exponent ("1.0e+16").
std::string float_text(double x) {
  return float_text_in_layout(x,
                              FloatLayout{.positional_min_exponent = -4, .padded_exponent = true});
}

std::string date_time_text(const YamlOutDateTime& dt) {
  using namespace std::chrono;
  auto t = dt.time_of_day;
  auto h = duration_cast<hours>(t);
  auto m = duration_cast<minutes>(t - h);
  auto s = duration_cast<seconds>(t - h - m);
  auto us = duration_cast<microseconds>(t - h - m - s);
  std::string out = fmt::format("{} {:02}:{:02}:{:02}", format_iso_date(dt.date), h.count(),
                                m.count(), s.count());
  // The zero padding keeps the place value: 1500 microseconds become ".001500". A whole second
  // gets no fraction.
  if (us.count() > 0) out += fmt::format(".{:06}", us.count());
  return out;
}

}  // namespace

// A text written plain must read back as that text: under the YAML 1.1 resolvers, and under the
// core schema our own reader applies (so "09" or "1e5" do not come back as numbers).
bool plain_reads_as_other_type(const std::string& text) {
  for (const RE2& re : resolver_patterns().patterns) {
    if (RE2::FullMatch(text, re)) return true;
  }
  // Catches texts that the patterns miss, such as "0o17", which the core schema reads as 15.
  return !resolve_plain_scalar(text).is_string();
}

std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length, with 0 for a byte that cannot start a character. E2 80 A8
    // has length 3 and builds 0x2, 0x80, then 0x2028.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    // A sequence cut off by the end of the text fails here, before the loop could read past it.
    bool ok = n != 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      ok = (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (!ok) {
      // A stray byte becomes U+FFFD so that the written file stays valid UTF-8.
      out.push_back(0xFFFD);
      // Skips one byte, not n, so a valid character right after a bad lead byte survives: C3 41
      // gives U+FFFD and "A".
      ++i;
      continue;
    }
    out.push_back(cp);
    i += n;
  }
  return out;
}

// Carriage return is left out; is_printable rejects it as well, so analyze leaves neither plain
// nor single quotes for it.
bool is_break(char32_t c) { return c == 0x0A || c == 0x85 || c == 0x2028 || c == 0x2029; }
bool is_blank_or_end(char32_t c) {
  return c == 0 || c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20 || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}
bool is_printable(char32_t c) {
  // Must come first, since U+FEFF lies inside a range accepted below.
  if (c == 0xFEFF) return false;
  return c == 0x0A || (c >= 0x20 && c <= 0x7E) || c == 0x85 || (c >= 0xA0 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFE);
}

Analysis analyze(const std::vector<char32_t>& s) {
  Analysis a;
  if (s.empty()) {
    a.empty = true;
    // Block plain stays allowed for empty text; it is plain_reads_as_other_type that reports it as
    // null.
    a.allow_flow_plain = false;
    return a;
  }
  bool block_ind = false, flow_ind = false, line_breaks = false, special = false;
  bool leading_space = false, leading_break = false, trailing_space = false;
  bool trailing_break = false, break_space = false, space_break = false;
  auto starts = [&](char32_t c) { return s.size() >= 3 && s[0] == c && s[1] == c && s[2] == c; };
  // Three dashes or dots at the start could be taken for a document marker.
  if (starts('-') || starts('.')) block_ind = flow_ind = true;
  bool preceded_by_ws = true;
  bool previous_space = false, previous_break = false;
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n; ++i) {
    char32_t ch = s[i];
    // The end of the text counts as whitespace, so "a:" is treated like "a: b" and loses both
    // plain styles.
    bool followed_by_ws = i + 1 >= n || is_blank_or_end(s[i + 1]);
    if (i == 0) {
      if (std::u32string_view(U"#,[]{}&*!|>'\"%@`").find(ch) != std::u32string_view::npos) {
        flow_ind = block_ind = true;
      }
      if (ch == '?' || ch == ':') {
        flow_ind = true;
        if (followed_by_ws) block_ind = true;
      }
      if (ch == '-' && followed_by_ws) flow_ind = block_ind = true;
    } else {
      // These characters matter inside flow collections alone: "a,b" may still be plain in block
      // context.
      if (std::u32string_view(U",?[]{}").find(ch) != std::u32string_view::npos) flow_ind = true;
      if (ch == ':') {
        flow_ind = true;
        if (followed_by_ws) block_ind = true;
      }
      // "a #b" would start a comment, "a#b" would not.
      if (ch == '#' && preceded_by_ws) flow_ind = block_ind = true;
    }
    if (is_break(ch)) line_breaks = true;
    if (!is_printable(ch)) special = true;
    if (ch == ' ') {
      if (i == 0) leading_space = true;
      if (i == n - 1) trailing_space = true;
      if (previous_break) break_space = true;
      previous_space = true;
      previous_break = false;
    } else if (is_break(ch)) {
      if (i == 0) leading_break = true;
      if (i == n - 1) trailing_break = true;
      if (previous_space) space_break = true;
      previous_space = false;
      previous_break = true;
    } else {
      previous_space = previous_break = false;
    }
    preceded_by_ws = is_blank_or_end(ch);
  }
  a.multiline = line_breaks;
  if (leading_space || leading_break || trailing_space || trailing_break || break_space ||
      space_break || special || line_breaks) {
    a.allow_flow_plain = a.allow_block_plain = false;
  } else {
    a.allow_flow_plain = !flow_ind;
    a.allow_block_plain = !block_ind;
  }
  // NEL reads back as a folded line feed inside single quotes, so it is only ever written as the
  // double-quoted escape "\N".
  bool has_nel = std::find(s.begin(), s.end(), char32_t{0x85}) != s.end();
  // Line folding would lose spaces next to a break, so those rule out single quotes; a lone break
  // or an outer space does not.
  a.allow_single_quoted = !(break_space || space_break || special || has_nel);
  return a;
}

std::string_view tag_text(YamlOut::Kind k) {
  switch (k) {
    case YamlOut::Kind::Null:
      return "!!null";
    case YamlOut::Kind::Bool:
      return "!!bool";
    case YamlOut::Kind::Int:
      return "!!int";
    case YamlOut::Kind::Float:
      return "!!float";
    case YamlOut::Kind::Str:
      return "!!str";
    case YamlOut::Kind::Date:
    case YamlOut::Kind::DateTime:
      return "!!timestamp";
    case YamlOut::Kind::Seq:
      return "!!seq";
    case YamlOut::Kind::Map:
      return "!!map";
  }
  return "";
}

std::string scalar_text(const YamlOut& v) {
  switch (v.kind()) {
    case YamlOut::Kind::Null:
      return "null";
    case YamlOut::Kind::Bool:
      return v.as_bool() ? "true" : "false";
    case YamlOut::Kind::Int:
      return int_text(v.as_int());
    case YamlOut::Kind::Float:
      return float_text(v.as_float());
    case YamlOut::Kind::Str:
      return v.as_str();
    case YamlOut::Kind::Date:
      return format_iso_date(v.as_date());
    case YamlOut::Kind::DateTime:
      return date_time_text(v.as_date_time());
    // Collections have no scalar text and give an empty string, the same result as an empty Str,
    // so callers must tell them apart by kind.
    default:
      return {};
  }
}

}  // namespace brisol::yaml_scalar
