#include "platform/platform.hpp"

#include "platform/real_platform.hpp"

namespace brisol::platform {
namespace {

Platform*& installed() {
  static Platform* p = nullptr;
  return p;
}

}  // namespace

Platform& current() {
  Platform* p = installed();
  return p != nullptr ? *p : real_platform();
}

ScopedPlatform::ScopedPlatform(Platform& p) : previous_(installed()) { installed() = &p; }
ScopedPlatform::~ScopedPlatform() { installed() = previous_; }

std::chrono::nanoseconds read_elapsed_clock(std::chrono::steady_clock::time_point start) {
  const auto elapsed = monotonic_now() - start;
  if (elapsed < decltype(elapsed)::zero()) return std::chrono::nanoseconds{0};
  return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
}

}  // namespace brisol::platform
