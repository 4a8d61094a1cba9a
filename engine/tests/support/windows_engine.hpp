// The switch that makes the whole-process tests start the Windows engine under Wine instead of
// the Linux one, and what tests need to compare its output.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/support.hpp"

namespace brisol::testing {

// Whether the tests target the Windows engine: BRISOL_TEST_WINDOWS_ENGINE names brisol-engine.exe
// (and BRISOL_TEST_WINDOWS_PROBE the platform_probe.exe that stores credentials; by default the
// one in build/windows of the source tree). The whole run then shares one throwaway Wine prefix
// and server, support/wine comes first in PATH so that `secret-tool store` writes into Wine's
// Credential Manager instead of a keyring, and engine_binary() is support/wine/brisol-engine,
// which hands absolute paths to the exe as Wine sees them (Z:\...).
bool windows_engine();

// An absolute host path as the engine under test prints it: as it is on Linux, "Z:\tmp\x" for
// "/tmp/x" on Windows. Tests that compare printed paths go through it or shown_rel_path.
std::string shown_path(const fs::path& path);
// A vault-relative path ("state/today.md") as the engine under test prints it: the Windows
// engine prints its own separator.
std::string shown_rel_path(std::string_view rel);

// Holds the vault lock (state/sync.lock) from a Windows process under Wine until destroyed, for
// tests of "busy" answers: a lock this Linux process takes is not seen by Windows processes,
// whose locks Wine's server keeps. Uses platform_probe.exe, which takes it with the engine's code.
class WindowsVaultLock {
 public:
  explicit WindowsVaultLock(const fs::path& vault);
  ~WindowsVaultLock();
  WindowsVaultLock(const WindowsVaultLock&) = delete;
  WindowsVaultLock& operator=(const WindowsVaultLock&) = delete;
  // "locked" once held; what the probe printed otherwise, or why it gave no line (with what it
  // said on stderr).
  const std::string& answer() const { return answer_; }

 private:
  // Starts the probe and waits, bounded, for its first line; false when Wine failed before the
  // probe said anything.
  bool start(const fs::path& vault);

  TempDir dir_;
  int pid_ = -1;
  int write_end_ = -1;
  std::string answer_;
};

}  // namespace brisol::testing

// Ends the current test as skipped, with the reason, when the tests target the Windows engine.
#define SKIP_ON_WINDOWS_ENGINE(reason)                                              \
  do {                                                                              \
    if (::brisol::testing::windows_engine()) GTEST_SKIP() << "on Windows: " reason; \
  } while (false)
