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

// The path as the system's wide text (separators as given: the system takes both).
inline const wchar_t* wide_path(const std::filesystem::path& path) { return path.c_str(); }

// The 100-ns ticks since 1601 of a FILETIME as nanoseconds since 1970.
long long filetime_to_unix_ns(unsigned long low, unsigned long high);

}  // namespace brisol::platform
