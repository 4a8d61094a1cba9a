// SHA-256 and SHA-1 from the system's own digest functions: libcrypto on Linux, BCrypt on
// Windows (the same bytes, without carrying a TLS library into the Windows build).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace brisol::platform {

std::array<std::uint8_t, 32> sha256_digest(std::string_view text);
std::array<std::uint8_t, 20> sha1_digest(std::string_view text);

// SHA-256 of a text handed over in pieces: the digest of their concatenation, for texts written
// piece by piece and never held whole.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void add(std::string_view piece);
  // The digest of every piece added; the stream is spent afterwards.
  std::array<std::uint8_t, 32> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace brisol::platform
