// Unicode character properties and case mapping from ICU's tables: full lower-casing of UTF-8
// texts (root locale), alphabetic, numeric and white-space tests by code point, and a walk over
// the code points of a UTF-8 text. Invalid UTF-8 never fails: it reads as U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/utf8.hpp"

namespace brisol {

// The text lower-cased with Unicode's full mapping in the root locale, so one character may
// become several ("İ" gives "i" followed by U+0307). Each maximal ill-formed subpart comes out
// as one U+FFFD.
std::string unicode_lower(std::string_view text);

// ICU's Alphabetic property.
bool is_unicode_alphabetic(char32_t code);
// General category N (Nd, Nl, No).
bool is_unicode_numeric(char32_t code);
// Alphabetic or numeric, as above.
bool is_unicode_alphanumeric(char32_t code);
// ICU's White_Space property.
bool is_unicode_white_space(char32_t code);

// Calls fn(code, at, size) for each character of the text in order: `at` and `size` are its
// byte offset and length; a maximal ill-formed subpart reads as one U+FFFD.
template <typename Fn>
void for_each_code_point(std::string_view text, Fn&& fn) {
  std::size_t at = 0;
  while (at < text.size()) {
    const Utf8Sequence seq = utf8_sequence_at(text, at);
    const char32_t code = seq.valid ? decode_utf8_at(text, at).code : char32_t{0xFFFD};
    fn(code, at, seq.size);
    at += seq.size;
  }
}

}  // namespace brisol
