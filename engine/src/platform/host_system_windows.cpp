#include "platform/host_system.hpp"

namespace brisol::platform {

bool built_for_windows() { return true; }

}  // namespace brisol::platform
