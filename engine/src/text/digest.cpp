/*
 * Hands each text to the platform's hash functions; the results are raw bytes, not hex.
 */
#include "text/digest.hpp"

#include "platform/sha_digest.hpp"

namespace brisol {

std::array<std::uint8_t, 32> sha256_digest(std::string_view text) {
  return platform::sha256_digest(text);
}

std::array<std::uint8_t, 20> sha1_digest(std::string_view text) {
  return platform::sha1_digest(text);
}

}  // namespace brisol
