/*
 * Walks the text one UTF-8 sequence at a time, so at most 200 steps are taken and no character is
 * split.
 */
#include "text/bounded_text.hpp"

#include "text/utf8.hpp"

namespace brisol {

std::string bounded_outside_text(std::string_view text) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < kOutsideTextLimit; ++count) {
    at += utf8_sequence_at(text, at).size;
  }
  // A text of exactly 200 characters ends here too, uncut.
  if (at >= text.size()) return std::string(text);
  std::string out(text.substr(0, at));
  out += "\u2026";
  return out;
}

}  // namespace brisol
