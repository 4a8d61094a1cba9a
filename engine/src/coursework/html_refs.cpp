#include "coursework/html_refs.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>

#include "text/utf8.hpp"

namespace brisol::coursework {

namespace {

struct NamedRef {
  std::string_view name;
  std::string_view value;
};

constexpr NamedRef kNamedRefs[] = {
#include "coursework/html_refs_table.inc"
};

// The longest name of the list ("CounterClockwiseContourIntegral;").
constexpr std::size_t kLongestName = 32;

const std::unordered_map<std::string_view, std::string_view>& named_refs() {
  static const auto* table = [] {
    auto* map = new std::unordered_map<std::string_view, std::string_view>();
    map->reserve(std::size(kNamedRefs));
    for (const NamedRef& ref : kNamedRefs) map->emplace(ref.name, ref.value);
    return map;
  }();
  return *table;
}

// What 0x80-0x9F stand for when a page writes them as numbers: their Windows-1252 characters;
// the five positions that code page leaves empty keep their own value.
constexpr std::array<char32_t, 32> kWindows1252 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

char32_t numeric_replacement(std::uint32_t value) {
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
  if (value >= 0x80 && value <= 0x9F) return kWindows1252[value - 0x80];
  return value;
}

// A numeric reference at text[at] == '&', text[at + 1] == '#': the bytes it takes, or 0 when no
// digit follows (then the text stays as written).
std::size_t decode_numeric(std::string_view text, std::size_t at, std::string& out) {
  std::size_t i = at + 2;
  const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
  if (hex) ++i;
  const std::size_t digits_start = i;
  // Saturates above the last code point: any larger value reads the same.
  std::uint32_t value = 0;
  while (i < text.size() && (hex ? is_hex_digit(text[i]) : is_digit(text[i]))) {
    const std::uint32_t digit =
        static_cast<std::uint32_t>(hex ? hex_value(text[i]) : text[i] - '0');
    value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + digit, 0x110000);
    ++i;
  }
  if (i == digits_start) return 0;
  if (i < text.size() && text[i] == ';') ++i;
  append_utf8(out, numeric_replacement(value));
  return i - at;
}

// A named reference at text[at] == '&' followed by a letter or digit: the bytes it takes, or 0
// when it stays as written.
std::size_t decode_named(std::string_view text, std::size_t at, RefContext context,
                         std::string& out) {
  const auto& table = named_refs();
  const std::size_t start = at + 1;
  std::size_t run = 0;
  while (start + run < text.size() && run < kLongestName && is_alnum(text[start + run])) ++run;
  if (start + run < text.size() && text[start + run] == ';' && run + 1 <= kLongestName) {
    if (auto it = table.find(text.substr(start, run + 1)); it != table.end()) {
      out += it->second;
      return run + 2;
    }
  }
  // Only the legacy names (without ";") can match a shorter prefix.
  for (std::size_t length = run; length >= 2; --length) {
    auto it = table.find(text.substr(start, length));
    if (it == table.end()) continue;
    const std::size_t next = start + length;
    if (context == RefContext::kAttribute && next < text.size() &&
        (text[next] == '=' || is_alnum(text[next]))) {
      return 0;
    }
    out += it->second;
    return length + 1;
  }
  return 0;
}

}  // namespace

std::string decode_html_refs(std::string_view text, RefContext context) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    std::size_t taken = 0;
    if (amp + 1 < text.size()) {
      if (text[amp + 1] == '#') {
        taken = decode_numeric(text, amp, out);
      } else if (is_alnum(text[amp + 1])) {
        taken = decode_named(text, amp, context, out);
      }
    }
    if (taken == 0) {
      out.push_back('&');
      taken = 1;
    }
    i = amp + taken;
  }
  return out;
}

}  // namespace brisol::coursework
