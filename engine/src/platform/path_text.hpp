// Paths as the engine's UTF-8 text and back. Linux keeps a path's bytes as they are; Windows
// holds UTF-16, converted here without throwing (a bad sequence becomes U+FFFD), since the
// standard conversions there read narrow text in the legacy code page and throw on bad input.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace brisol::platform {

#ifdef _WIN32
// A path's text kept beside the path it came from (owning where it had to be converted).
using PathTextView = std::string;
std::string path_utf8(const std::filesystem::path& path);
// The text of the path's last name.
std::string path_name_utf8(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(std::string_view text);
#else
using PathTextView = std::string_view;
inline const std::string& path_utf8(const std::filesystem::path& path) { return path.native(); }
inline std::string_view path_name_utf8(const std::filesystem::path& path) {
  const std::string_view whole = path.native();
  return whole.substr(whole.rfind('/') + 1);
}
inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(text);
}
#endif

}  // namespace brisol::platform
