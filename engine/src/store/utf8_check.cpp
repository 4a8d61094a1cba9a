/*
 * Walks the bytes one decoded character at a time and stops at the first invalid one.
 */
#include "store/utf8_check.hpp"

#include "store/utf8.hpp"

namespace brisol {

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Char c = decode_utf8_at(bytes, i);
    if (!c.valid) return false;
    i += c.size;
  }
  return true;
}

}  // namespace brisol
