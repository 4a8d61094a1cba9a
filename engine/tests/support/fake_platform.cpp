/*
 * Serves entropy from a wrapping byte counter that continues across calls, and environment lookups
 * from the test's map, where a missing name gives nullopt.
 */
#include "support/fake_platform.hpp"

namespace brisol::platform {

bool FakePlatform::fill_random(std::span<std::byte> out) {
  if (entropy_fails) return false;
  for (auto& b : out) b = static_cast<std::byte>(next_byte++);
  return true;
}

std::optional<std::string> FakePlatform::env(std::string_view name) {
  auto it = environment.find(name);
  if (it == environment.end()) return std::nullopt;
  return it->second;
}

}  // namespace brisol::platform
