// The character sets of white space and line breaks, by code point, and the trims by them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brisol {

// Character sets, by code point.
// Unicode White_Space: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
bool is_trim_space(char32_t c);
// Trim whitespace plus U+001C..U+001F.
bool is_split_space(char32_t c);
// U+000A..U+000D, U+001C..U+001E, U+0085, U+2028, U+2029 (CR LF counts as one break).
bool is_line_break(char32_t c);

// The text with trim whitespace removed from both ends (invalid UTF-8 bytes are kept as they
// are and never count as whitespace).
std::string trim_text(std::string_view text);
std::string trim_start_text(std::string_view text);
// The same trims as views into the text.
std::string_view trim_view(std::string_view text);
std::string_view trim_start_view(std::string_view text);
std::string_view trim_end_view(std::string_view text);
std::optional<std::string> trim_opt(const std::optional<std::string>& text);

}  // namespace brisol
