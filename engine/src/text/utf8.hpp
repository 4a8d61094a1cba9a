// Small UTF-8 helpers for code-point work on texts held as bytes (whitespace sets, line breaks,
// truncation by characters, validation). Invalid bytes are reported, never thrown on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brisol {

// One step of a scan: a well-formed sequence, or the maximal ill-formed subpart at that byte
// (the bytes that began a sequence correctly, at least one).
struct Utf8Sequence {
  std::size_t size = 1;  // bytes taken
  bool valid = true;
  bool truncated = false;  // ill-formed only because the text ended inside it
};

// Scans the sequence starting at byte `at` (which must be < text.size()). Overlong forms,
// surrogates and values above U+10FFFF are ill-formed.
Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t at);

struct Utf8Char {
  char32_t code = 0;     // the code point, or U+FFFD for an invalid byte
  std::size_t size = 1;  // bytes taken (1 for an invalid byte)
  bool valid = true;
};

// Decodes the character starting at byte `at` (which must be < text.size()); an invalid
// sequence takes one byte.
Utf8Char decode_utf8_at(std::string_view text, std::size_t at);

// Appends the UTF-8 bytes of a code point.
void append_utf8(std::string& out, char32_t code);

// Whether bytes are well-formed UTF-8 text: texts from the environment and from configuration
// files must be before use.
bool is_valid_utf8(std::string_view bytes);

// The text with each maximal ill-formed subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace brisol
