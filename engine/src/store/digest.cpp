// libcrypto's digest functions of their own, not its EVP interface: EVP starts the library's
// provider machinery on first use, which costs a short-lived process such as this one about
// 4 ms and 3 MB of resident memory for every run, where the functions below cost neither.
// They are marked deprecated since OpenSSL 3.0 and remain part of its interface.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "store/digest.hpp"

#include <openssl/sha.h>

namespace brisol::inline store {

std::array<std::uint8_t, 32> sha256_digest(std::string_view text) {
  static_assert(SHA256_DIGEST_LENGTH == 32);
  std::array<std::uint8_t, 32> out{};
  SHA256_CTX context;
  SHA256_Init(&context);
  SHA256_Update(&context, text.data(), text.size());
  SHA256_Final(out.data(), &context);
  return out;
}

std::array<std::uint8_t, 20> sha1_digest(std::string_view text) {
  static_assert(SHA_DIGEST_LENGTH == 20);
  std::array<std::uint8_t, 20> out{};
  SHA_CTX context;
  SHA1_Init(&context);
  SHA1_Update(&context, text.data(), text.size());
  SHA1_Final(out.data(), &context);
  return out;
}

}  // namespace brisol::inline store
