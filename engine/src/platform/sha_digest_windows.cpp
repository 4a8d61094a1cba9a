// BCrypt's SHA-256 and SHA-1, one-shot hashes with the algorithm providers opened once.
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <cstdlib>

#include "platform/sha_digest.hpp"

namespace brisol::platform {

namespace {

BCRYPT_ALG_HANDLE open_algorithm(const wchar_t* name) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, name, nullptr, 0))) std::abort();
  return handle;
}

template <std::size_t N>
std::array<std::uint8_t, N> digest_of(BCRYPT_ALG_HANDLE algorithm, std::string_view text) {
  std::array<std::uint8_t, N> out{};
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The digest is part of every id and stamp: a system that cannot compute it cannot run.
  if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) std::abort();
  std::size_t done = 0;
  do {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(text.size() - done, 1u << 30));
    if (!BCRYPT_SUCCESS(BCryptHashData(
            hash, reinterpret_cast<PUCHAR>(const_cast<char*>(text.data() + done)), chunk, 0)))
      std::abort();
    done += chunk;
  } while (done < text.size());
  if (!BCRYPT_SUCCESS(BCryptFinishHash(hash, out.data(), static_cast<ULONG>(N), 0))) std::abort();
  BCryptDestroyHash(hash);
  return out;
}

}  // namespace

std::array<std::uint8_t, 32> sha256_digest(std::string_view text) {
  static const BCRYPT_ALG_HANDLE algorithm = open_algorithm(BCRYPT_SHA256_ALGORITHM);
  return digest_of<32>(algorithm, text);
}

std::array<std::uint8_t, 20> sha1_digest(std::string_view text) {
  static const BCRYPT_ALG_HANDLE algorithm = open_algorithm(BCRYPT_SHA1_ALGORITHM);
  return digest_of<20>(algorithm, text);
}

}  // namespace brisol::platform
