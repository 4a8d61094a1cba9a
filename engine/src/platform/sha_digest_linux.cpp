// libcrypto's digest functions of their own, not its EVP interface: EVP starts the library's
// provider machinery on first use, which costs a short-lived process such as this one about
// 4 ms and 3 MB of resident memory for every run, where the functions below cost neither.
// They are marked deprecated since OpenSSL 3.0 and remain part of its interface.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/sha.h>

#include "platform/sha_digest.hpp"

namespace brisol::platform {

namespace {

template <std::size_t N, class Context>
std::array<std::uint8_t, N> digest_of(std::string_view text, int (*init)(Context*),
                                      int (*update)(Context*, const void*, std::size_t),
                                      int (*final)(unsigned char*, Context*)) {
  std::array<std::uint8_t, N> out{};
  Context context;
  init(&context);
  update(&context, text.data(), text.size());
  final(out.data(), &context);
  return out;
}

}  // namespace

std::array<std::uint8_t, 32> sha256_digest(std::string_view text) {
  static_assert(SHA256_DIGEST_LENGTH == 32);
  return digest_of<32>(text, SHA256_Init, SHA256_Update, SHA256_Final);
}

std::array<std::uint8_t, 20> sha1_digest(std::string_view text) {
  static_assert(SHA_DIGEST_LENGTH == 20);
  return digest_of<20>(text, SHA1_Init, SHA1_Update, SHA1_Final);
}

struct Sha256Stream::State {
  SHA256_CTX context;
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) { SHA256_Init(&state_->context); }
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::add(std::string_view piece) {
  SHA256_Update(&state_->context, piece.data(), piece.size());
}

std::array<std::uint8_t, 32> Sha256Stream::finish() {
  std::array<std::uint8_t, 32> out{};
  SHA256_Final(out.data(), &state_->context);
  return out;
}

}  // namespace brisol::platform
