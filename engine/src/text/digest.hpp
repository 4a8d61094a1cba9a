// SHA-256 and SHA-1 of a text, from libcrypto.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace brisol {

std::array<std::uint8_t, 32> sha256_digest(std::string_view text);
std::array<std::uint8_t, 20> sha1_digest(std::string_view text);

}  // namespace brisol
