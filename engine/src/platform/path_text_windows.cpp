#include "platform/path_text.hpp"
#include "platform/windows_text.hpp"

namespace brisol::platform {

std::string path_utf8(const std::filesystem::path& path) { return narrow_utf16(path.native()); }

std::string path_name_utf8(const std::filesystem::path& path) {
  const std::wstring_view whole = path.native();
  std::size_t cut = whole.find_last_of(L"/\\");
  // A colon ends a drive's name ("C:name.md"), never a name's own text: a name that holds one
  // (a file a Linux desktop made, as Wine shows it) is named whole.
  if (cut == std::wstring_view::npos && whole.size() >= 2 && whole[1] == L':') cut = 1;
  return narrow_utf16(cut == std::wstring_view::npos ? whole : whole.substr(cut + 1));
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(widen_utf8(text));
}

}  // namespace brisol::platform
