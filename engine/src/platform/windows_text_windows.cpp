#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "platform/windows_text.hpp"

namespace brisol::platform {

std::wstring widen_utf8(std::string_view text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string narrow_utf16(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

namespace {

// From this length on a path goes to the system in its long form: a folder's path may not be
// longer than 247 characters in the old form (room for an 8.3 name), a file's 259.
constexpr std::size_t kLongFrom = 248;

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kLongUncPrefix = L"\\\\?\\UNC\\";

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The absolute form of `path` as the system would resolve it: a relative path joined to the
// current folder, one relative to a drive or to the current drive's root through the system's
// own resolution.
std::wstring absolute_text(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  if (path.is_absolute()) return text;
  if (!path.has_root_name() && !path.has_root_directory()) {
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    std::wstring cwd(size, L'\0');
    const DWORD got = GetCurrentDirectoryW(size, cwd.data());
    if (got > 0 && got < size) {
      cwd.resize(got);
      if (!is_separator(cwd.back())) cwd += L'\\';
      return cwd + text;
    }
  }
  const DWORD size = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  const DWORD got = GetFullPathNameW(text.c_str(), size, full.data(), nullptr);
  if (got == 0 || got >= size) return text;
  full.resize(got);
  return full;
}

}  // namespace

std::wstring long_path_text(const std::filesystem::path& path) {
  const std::wstring& given = path.native();
  if (given.starts_with(kLongPrefix)) return given;
  // Names are taken as they are ("." and ".." applied, every separator made "\\"): the long form
  // reaches the file system without the system's own clean-up of the path.
  std::wstring full = std::filesystem::path(absolute_text(path)).lexically_normal().native();
  for (wchar_t& c : full) c = c == L'/' ? L'\\' : c;
  if (full.size() > 3 && full.back() == L'\\') full.pop_back();
  if (full.starts_with(L"\\\\.\\")) return full;  // a device's name is left as it is
  if (full.starts_with(L"\\\\")) return std::wstring(kLongUncPrefix) + full.substr(2);
  return std::wstring(kLongPrefix) + full;
}

std::filesystem::path without_long_prefix(std::wstring_view text) {
  if (text.starts_with(kLongUncPrefix)) {
    return std::filesystem::path(L"\\\\" + std::wstring(text.substr(kLongUncPrefix.size())));
  }
  if (text.starts_with(kLongPrefix)) return std::filesystem::path(text.substr(kLongPrefix.size()));
  return std::filesystem::path(text);
}

SystemPathText::SystemPathText(const std::filesystem::path& path) : text_(path.c_str()) {
  const std::wstring& given = path.native();
  std::size_t length = given.size();
  if (length < kLongFrom && path.is_relative()) length += GetCurrentDirectoryW(0, nullptr);
  if (length < kLongFrom || given.starts_with(kLongPrefix)) return;
  long_ = long_path_text(path);
  text_ = long_.c_str();
}

std::error_code windows_error(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return std::make_error_code(std::errc::permission_denied);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return std::make_error_code(std::errc::file_exists);
    case ERROR_DIRECTORY:
      return std::make_error_code(std::errc::not_a_directory);
    case ERROR_DIR_NOT_EMPTY:
      return std::make_error_code(std::errc::directory_not_empty);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return std::make_error_code(std::errc::no_space_on_device);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return std::make_error_code(std::errc::device_or_resource_busy);
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return std::make_error_code(std::errc::invalid_argument);
    case ERROR_FILENAME_EXCED_RANGE:
      return std::make_error_code(std::errc::filename_too_long);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return std::make_error_code(std::errc::not_enough_memory);
    case ERROR_CANT_RESOLVE_FILENAME:
    case ERROR_CANT_ACCESS_FILE:
      return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    default:
      return std::error_code(static_cast<int>(code), std::system_category());
  }
}

std::error_code last_windows_error() { return windows_error(GetLastError()); }

std::error_code write_whole(void* handle, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(handle, bytes.data() + done, want, &wrote, nullptr)) return last_windows_error();
    if (wrote == 0) return std::make_error_code(std::errc::io_error);
    done += wrote;
  }
  return {};
}

long long filetime_to_unix_ns(unsigned long low, unsigned long high) {
  const unsigned long long ticks = (static_cast<unsigned long long>(high) << 32) | low;
  constexpr long long kEpochTicks = 116444736000000000LL;  // 1970-01-01 in ticks since 1601
  return (static_cast<long long>(ticks) - kEpochTicks) * 100;
}

std::wstring running_exe_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return L".";
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  // A program started by a short path is named by it: the long form is what its user knows.
  std::wstring longer(path.size() + 1, L'\0');
  for (;;) {
    const DWORD n =
        GetLongPathNameW(path.c_str(), longer.data(), static_cast<DWORD>(longer.size()));
    if (n == 0) break;
    if (n < longer.size()) {
      path = longer.substr(0, n);
      break;
    }
    longer.resize(n);
  }
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

}  // namespace brisol::platform
