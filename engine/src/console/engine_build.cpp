/*
 * Returns the build identifier, a literal pulled from engine_build.inc at compile time.
 */
#include "console/engine_build.hpp"

namespace brisol::console {

std::string_view engine_build() {
  static constexpr std::string_view kBuild =
#include "console/engine_build.inc"
      ;
  return kBuild;
}

}  // namespace brisol::console
