// Tests whose subject exists on Linux only skip in the Windows build, saying why and naming the
// Windows counterpart (engine/tests/windows/platform_counterparts.cpp).
#pragma once

#include <gtest/gtest.h>

#include "platform/host_system.hpp"

namespace brisol::testing {

inline constexpr const char* kNoSymlinksOnWindows =
    "symbolic links: the Windows C++ library cannot make them (and Wine makes no reparse "
    "points); counterpart: WindowsReparsePoints";
inline constexpr const char* kNoPermissionBitsOnWindows =
    "POSIX permission bits: Windows has none; counterpart: WindowsReadOnlyAttribute";
inline constexpr const char* kNoPosixProgramsOnWindows =
    "runs POSIX programs or the built tools as child processes, which the Windows unit tests "
    "do not have";
inline constexpr const char* kNoFifosOnWindows = "FIFOs: Windows has none";
inline constexpr const char* kLinuxOnlyNamesOnWindows =
    "names that differ only in letter case are one file on Windows, and names with a backslash, "
    "bytes that are not UTF-8 or a device name (CON) cannot be made there";
inline constexpr const char* kOpenFilesBlockReplacementOnWindows =
    "Windows cannot replace a file another handle holds open; counterpart: "
    "WindowsSharingViolation";

}  // namespace brisol::testing

// Skips the running test in the Windows build with the reason given.
#define BRISOL_SKIP_ON_WINDOWS(reason)                                     \
  do {                                                                     \
    if (::brisol::platform::built_for_windows()) GTEST_SKIP() << (reason); \
  } while (false)
