/*
 * Answers for the Windows build: Windows, and letter case is ignored.
 */
#include "platform/host_system.hpp"

namespace brisol::platform {

bool built_for_windows() { return true; }

bool names_ignore_case() { return true; }

}  // namespace brisol::platform
