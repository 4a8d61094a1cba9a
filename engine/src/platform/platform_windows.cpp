// The Windows platform: BCryptGenRandom, the environment and the computer's name (the clocks and
// the zone, TZ when set, else the system's zone through CLDR's Windows names, are platform.cpp's).
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include "platform/real_platform.hpp"
#include "platform/windows_text.hpp"

namespace brisol::platform {
namespace {

std::optional<std::string> read_env(std::string_view name) {
  const std::wstring wide_name = widen_utf8(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return narrow_utf16(value);
    }
    value.resize(n);
  }
}

class RealPlatform : public SystemPlatform {
 public:
  bool fill_random(std::span<std::byte> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1u << 30));
      if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + done),
                                          chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        return false;
      }
      done += chunk;
    }
    return true;
  }

  std::int64_t process_id() override { return static_cast<std::int64_t>(GetCurrentProcessId()); }

  std::optional<std::string> env(std::string_view name) override { return read_env(name); }

  std::optional<std::string> host_name() override {
    wchar_t buf[256] = {};
    DWORD size = 255;
    if (!GetComputerNameExW(ComputerNameDnsHostname, buf, &size) || size == 0) return std::nullopt;
    return narrow_utf16(std::wstring_view(buf, size));
  }
};

}  // namespace

Platform& real_platform() {
  static RealPlatform p;
  return p;
}

}  // namespace brisol::platform
