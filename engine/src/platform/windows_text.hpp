// What the Windows forms of the platform share: UTF-8 text to the system's UTF-16 and back, and
// the system's error codes as the portable ones the engine prints (so a missing file reads "No
// such file or directory" on both systems). Included by the *_windows.cpp files only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace brisol::platform {

// UTF-8 to UTF-16; an invalid sequence becomes U+FFFD.
std::wstring widen_utf8(std::string_view text);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string narrow_utf16(std::wstring_view text);

// A Windows error code (GetLastError) as the error the Linux form reports for the same
// condition; codes without a counterpart keep the system's own category.
std::error_code windows_error(unsigned long code);
// windows_error of GetLastError().
std::error_code last_windows_error();

// Writes all the bytes to the open file `handle` (a HANDLE), in writes of a gigabyte at most: the
// error of the first write that fails, io_error for one that wrote nothing.
std::error_code write_whole(void* handle, std::string_view bytes);

// A path as the text handed to the system's file calls: the path as given while it is short,
// else its long form ("\\?\" and the absolute path with "\" only): plain file calls fail from
// the old 260-character limit on, and the long form is taken whether or not the system was told
// to lift that limit. Held for the one call it is made for.
class SystemPathText {
 public:
  explicit SystemPathText(const std::filesystem::path& path);
  SystemPathText(const SystemPathText&) = delete;
  SystemPathText& operator=(const SystemPathText&) = delete;
  operator const wchar_t*() const { return text_; }
  const wchar_t* c_str() const { return text_; }
  // The whole text, for calls that add to it (a listing's pattern).
  std::wstring_view view() const { return text_; }

 private:
  std::wstring long_;
  const wchar_t* text_;
};

// The path as the system's wide text (see SystemPathText).
inline SystemPathText wide_path(const std::filesystem::path& path) { return SystemPathText(path); }

// The long form of a path (absolute, "\\?\" or "\\?\UNC\" before it, "\" only, no "." or
// ".." names), whatever its length.
std::wstring long_path_text(const std::filesystem::path& path);
// A path the system gave in the long form, as a path in the usual form ("\\?\C:\x" is
// "C:\x", "\\?\UNC\host\share" is "\\host\share").
std::filesystem::path without_long_prefix(std::wstring_view text);

// The folder of the running exe by its long path ("C:\Users\Zoë\...", never an 8.3 short
// form); "." when the system does not say.
std::wstring running_exe_folder();

// The 100-ns ticks since 1601 of a FILETIME as nanoseconds since 1970.
long long filetime_to_unix_ns(unsigned long low, unsigned long high);

}  // namespace brisol::platform
