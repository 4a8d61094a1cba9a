// The operating system's own platform (platform_linux.cpp or platform_windows.cpp, chosen by the
// build), used by platform.cpp when no test has installed another.
#pragma once

#include "platform/platform.hpp"

namespace brisol::platform {

Platform& real_platform();

}  // namespace brisol::platform
