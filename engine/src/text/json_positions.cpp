/*
 * Finds the line by counting the newlines before the last byte taken.
 */
#include "text/json_positions.hpp"

#include <algorithm>

namespace brisol {

std::pair<std::size_t, std::size_t> json_line_and_column(std::string_view text,
                                                         std::size_t position) {
  const std::size_t at = position == 0 ? 0 : position - 1;
  const std::size_t seen = std::min(at, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < seen; ++i) {
    if (text[i] == '\n') ++line, line_start = i + 1;
  }
  return {line, at - line_start + 1};
}

}  // namespace brisol
