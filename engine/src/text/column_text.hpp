// Column helpers of the note commands' listings: widths and cuts count characters (code points),
// never bytes, so a title with accents lines up like one without.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brisol {

// The number of characters of a UTF-8 text (an invalid byte counts as one).
std::size_t char_count(std::string_view text);
// The text followed by spaces up to `width` characters; a longer text is kept whole.
std::string pad_right_chars(std::string_view text, std::size_t width);
// The first `n` characters of the text.
std::string first_chars(std::string_view text, std::size_t n);

}  // namespace brisol
