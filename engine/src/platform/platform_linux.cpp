// The Linux platform: the C library's entropy, environment and host name (the clocks and the
// zone are both systems' own, in platform.cpp).
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/real_platform.hpp"

namespace brisol::platform {
namespace {

class RealPlatform : public SystemPlatform {
 public:
  bool fill_random(std::span<std::byte> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  std::int64_t process_id() override { return static_cast<std::int64_t>(::getpid()); }

  std::optional<std::string> env(std::string_view name) override {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  }

  std::optional<std::string> host_name() override {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return std::nullopt;
    return std::string(buf);
  }
};

}  // namespace

Platform& real_platform() {
  static RealPlatform p;
  return p;
}

}  // namespace brisol::platform
