/*
 * Text is walked one decoded UTF-8 character at a time, each step advancing by the size the
 * decoder reports, so padding and cutting agree on what a character is.
 */
#include "text/column_text.hpp"

#include "text/utf8.hpp"

namespace brisol {

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += decode_utf8_at(text, at).size) ++count;
  return count;
}

std::string pad_right_chars(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t count = char_count(text);
  // This test also guards the unsigned subtraction, which would wrap for a longer text.
  if (count < width) out.append(width - count, ' ');
  return out;
}

std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t taken = 0; at < text.size() && taken < n; ++taken) {
    at += decode_utf8_at(text, at).size;
  }
  return std::string(text.substr(0, at));
}

}  // namespace brisol
