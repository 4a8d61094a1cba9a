// The engine's build identifier: the 7-character short source revision fixed when the engine
// was built ("unknown" for a build outside a git checkout).
#pragma once

#include <string_view>

namespace brisol::console {

std::string_view engine_build();

}  // namespace brisol::console
