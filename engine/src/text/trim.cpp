/*
 * Classifies code points as white space or line breaks, and cuts white space off the ends of UTF-8
 * text. The trimming is done on views, one decoded character at a time, and the string-returning
 * forms copy the view they get. An invalid byte stops the scan that meets it, so it stays in the
 * result. A returned view points into the caller's bytes and must not outlive them.
 */
#include "text/trim.hpp"

#include "text/utf8.hpp"

namespace brisol {

bool is_trim_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_split_space(char32_t c) { return is_trim_space(c) || (c >= 0x1C && c <= 0x1F); }

bool is_line_break(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

std::string_view trim_start_view(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Char ch = decode_utf8_at(text, i);
    if (!ch.valid || !is_trim_space(ch.code)) break;
    i += ch.size;
  }
  return text.substr(i);
}

std::string_view trim_end_view(std::string_view text) {
  // The last character is the one valid sequence that ends exactly at the end (continuation
  // bytes never start one), so decoding backwards finds the same characters as forwards.
  for (;;) {
    std::size_t space = 0;
    // For a text ending in E2 80 83, n = 1 and n = 2 land on continuation bytes and fail; n = 3
    // decodes U+2003.
    for (std::size_t n = 1; n <= 4 && n <= text.size(); ++n) {
      const Utf8Char ch = decode_utf8_at(text, text.size() - n);
      if (ch.valid && ch.size == n) {
        if (is_trim_space(ch.code)) space = n;
        break;
      }
    }
    if (space == 0) return text;
    text.remove_suffix(space);
  }
}

std::string_view trim_view(std::string_view text) { return trim_start_view(trim_end_view(text)); }

std::string trim_start_text(std::string_view text) { return std::string(trim_start_view(text)); }

std::string trim_text(std::string_view text) { return std::string(trim_view(text)); }

std::optional<std::string> trim_opt(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return trim_text(*text);
}

}  // namespace brisol
