// A fully scripted platform for tests, installed with platform::ScopedPlatform.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace brisol::platform {

// A fully scripted platform for tests: a fixed clock, zone, pid, environment and a counter-based
// byte stream for entropy (or a failure when `entropy_fails`).
class FakePlatform : public Platform {
 public:
  std::chrono::system_clock::time_point clock{};
  // The monotonic clock; tests advance it to spend a time budget.
  std::chrono::steady_clock::time_point monotonic{};
  std::string zone = "UTC";
  std::int64_t pid = 4242;
  std::map<std::string, std::string, std::less<>> environment;
  std::optional<std::string> host = "testhost";
  bool entropy_fails = false;
  std::uint8_t next_byte = 0;

  std::chrono::system_clock::time_point now() override { return clock; }
  std::chrono::steady_clock::time_point monotonic_now() override { return monotonic; }
  std::string system_zone_name() override { return zone; }
  bool fill_random(std::span<std::byte> out) override;
  std::int64_t process_id() override { return pid; }
  std::optional<std::string> env(std::string_view name) override;
  std::optional<std::string> host_name() override { return host; }
};

}  // namespace brisol::platform
