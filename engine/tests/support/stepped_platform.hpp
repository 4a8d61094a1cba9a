// A scripted platform whose monotonic clock a fake server's handler (another thread) may advance,
// so a test can spend a pass's time budget request by request.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "support/fake_platform.hpp"

namespace brisol::platform {

class SteppedPlatform : public FakePlatform {
 public:
  void advance(std::chrono::nanoseconds by) { spent_ += by.count(); }
  std::chrono::steady_clock::time_point monotonic_now() override {
    return monotonic + std::chrono::nanoseconds(spent_.load());
  }

 private:
  std::atomic<std::int64_t> spent_{0};
};

}  // namespace brisol::platform
