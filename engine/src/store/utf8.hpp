// Small UTF-8 helpers for code-point work on texts held as bytes (whitespace sets, line breaks,
// truncation by characters). Invalid bytes are reported, never thrown on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brisol {

struct Utf8Char {
  char32_t code = 0;      // the code point, or U+FFFD for an invalid byte
  std::size_t size = 1;   // bytes taken (1 for an invalid byte)
  bool valid = true;
};

// Decodes the character starting at byte `at` (which must be < text.size()). Overlong forms,
// surrogates and values above U+10FFFF are invalid; an invalid sequence takes one byte.
Utf8Char decode_utf8_at(std::string_view text, std::size_t at);

// Appends the UTF-8 bytes of a code point.
void append_utf8(std::string& out, char32_t code);

}  // namespace brisol
