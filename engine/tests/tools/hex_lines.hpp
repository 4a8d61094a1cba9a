// The framing the oracle probes share with their scripts: any bytes travel as one line of
// lower-case hexadecimal, so texts with newlines or NULs cross a line-based pipe intact.
#pragma once

#include <string>
#include <string_view>

namespace brisol::probe {

// Bytes of a hexadecimal text; a trailing odd digit or a non-digit pair reads as nothing.
inline std::string from_hex(std::string_view hex) {
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int high = nibble(hex[i]);
    const int low = nibble(hex[i + 1]);
    if (high < 0 || low < 0) continue;
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return out;
}

inline std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

}  // namespace brisol::probe
