/*
 * Answers for the Linux build: not Windows, and letter case counts.
 */
#include "platform/host_system.hpp"

namespace brisol::platform {

bool built_for_windows() { return false; }

bool names_ignore_case() { return false; }

}  // namespace brisol::platform
