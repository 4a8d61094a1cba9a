// The seam between the engine and the operating system for everything that makes a run
// non-deterministic: the wall clock, the system time zone, entropy, the process id, the
// environment and the host name. Nothing outside platform/ reads these directly; tests install
// a scripted one (support/fake_platform.hpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brisol::platform {

class Platform {
 public:
  virtual ~Platform() = default;
  // The wall clock (UTC instant).
  virtual std::chrono::system_clock::time_point now() = 0;
  // A clock that only moves forward, for time budgets (the wall clock may be stepped or pinned).
  virtual std::chrono::steady_clock::time_point monotonic_now() = 0;
  // The IANA name of the system time zone ("UTC" when it cannot be determined).
  virtual std::string system_zone_name() = 0;
  // Fills the buffer from the operating system's entropy source; false when it failed.
  virtual bool fill_random(std::span<std::byte> out) = 0;
  virtual std::int64_t process_id() = 0;
  // An environment variable, or nothing when unset.
  virtual std::optional<std::string> env(std::string_view name) = 0;
  // The machine's host name, or nothing.
  virtual std::optional<std::string> host_name() = 0;
};

// The platform in force (the real one unless a test installed another).
Platform& current();

// Installs `p` for the lifetime of the guard (tests).
class ScopedPlatform {
 public:
  explicit ScopedPlatform(Platform& p);
  ~ScopedPlatform();
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  Platform* previous_;
};

// Convenience wrappers over current().
inline std::chrono::system_clock::time_point now() { return current().now(); }
inline std::chrono::steady_clock::time_point monotonic_now() { return current().monotonic_now(); }

// The time elapsed since `start` on the monotonic clock, never negative.
std::chrono::nanoseconds read_elapsed_clock(std::chrono::steady_clock::time_point start);

}  // namespace brisol::platform
