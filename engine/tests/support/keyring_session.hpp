// A private Secret Service for whole-process tests that read a stored session: a D-Bus session
// bus of its own (dbus-run-session) with a private HOME and XDG_RUNTIME_DIR under the test's
// folder and a fresh, unlocked gnome-keyring in it. The caller's session bus is never used and
// no daemon outlives the run.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "support/support.hpp"

namespace brisol::testing {

// Runs `inner` (the body of a bash script) inside such a session, with `env` added to its
// environment; secret-tool stores credentials there. The script's own output is the result.
ProcessResult run_in_keyring_session(const fs::path& dir, const std::string& inner,
                                     const std::map<std::string, std::string>& env = {});

}  // namespace brisol::testing
