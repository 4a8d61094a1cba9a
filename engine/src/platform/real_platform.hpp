// The operating system's own platform (platform_linux.cpp or platform_windows.cpp, chosen by the
// build), used by platform.cpp when no test has installed another.
#pragma once

#include "platform/platform.hpp"

namespace brisol::platform {

// What both systems' platforms share (platform.cpp): the clocks, and the system time zone as TZ
// names it or the system's own (read through env and the date library).
class SystemPlatform : public Platform {
 public:
  std::chrono::system_clock::time_point now() override;
  std::chrono::steady_clock::time_point monotonic_now() override;
  std::string system_zone_name() override;
};

Platform& real_platform();

}  // namespace brisol::platform
