/*
 * Lower-cases UTF-8 text and looks up properties of single code points through ICU. Pure ASCII is
 * mapped byte by byte, while other text is repaired, widened to UTF-16, mapped and converted back.
 * The property tests are separate lookups and share no state.
 */
#include "text/unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace brisol {

std::string unicode_lower(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // ICU is handed well-formed text so that ill-formed bytes are replaced as utf8_lossy replaces
  // them everywhere else.
  const std::string clean = utf8_lossy(text);
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(clean);
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

bool is_unicode_alphabetic(char32_t code) {
  return u_hasBinaryProperty(static_cast<UChar32>(code), UCHAR_ALPHABETIC) != 0;
}

bool is_unicode_numeric(char32_t code) {
  return (U_GET_GC_MASK(static_cast<UChar32>(code)) & U_GC_N_MASK) != 0;
}

bool is_unicode_alphanumeric(char32_t code) {
  return is_unicode_alphabetic(code) || is_unicode_numeric(code);
}

bool is_unicode_white_space(char32_t code) {
  return u_hasBinaryProperty(static_cast<UChar32>(code), UCHAR_WHITE_SPACE) != 0;
}

}  // namespace brisol
