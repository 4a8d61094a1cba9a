// SHA-256 and SHA-1 from the system's own digest functions: libcrypto on Linux, BCrypt on
// Windows (the same bytes, without carrying a TLS library into the Windows build).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace brisol::platform {

std::array<std::uint8_t, 32> sha256_digest(std::string_view text);
std::array<std::uint8_t, 20> sha1_digest(std::string_view text);

}  // namespace brisol::platform
