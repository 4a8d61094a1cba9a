#include "platform/platform.hpp"

#include <date/tz.h>

#include "platform/real_platform.hpp"

namespace brisol::platform {
namespace {

Platform*& installed() {
  static Platform* p = nullptr;
  return p;
}

}  // namespace

std::chrono::system_clock::time_point SystemPlatform::now() {
  return std::chrono::system_clock::now();
}

std::chrono::steady_clock::time_point SystemPlatform::monotonic_now() {
  return std::chrono::steady_clock::now();
}

std::string SystemPlatform::system_zone_name() {
  // TZ names a zone for this process (as the C library honours it); a name the database does
  // not know, or none, falls back to the system's configured zone.
  if (auto tz = env("TZ"); tz && !tz->empty()) {
    std::string name = (*tz)[0] == ':' ? tz->substr(1) : *tz;
    try {
      return std::string(date::locate_zone(name)->name());
    } catch (const std::exception&) {
    }
  }
  try {
    return std::string(date::current_zone()->name());
  } catch (const std::exception&) {
    return "UTC";
  }
}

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
