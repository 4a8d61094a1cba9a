// BCrypt's SHA-256 and SHA-1, one-shot hashes with the algorithm providers opened once.
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/sha_digest.hpp"

namespace brisol::platform {

namespace {

// Aborts when the provider cannot be opened, so callers never get a null handle. The callers keep
// the handle in a static and leave it open until the process exits.
BCRYPT_ALG_HANDLE open_algorithm(const wchar_t* name) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, name, nullptr, 0))) std::abort();
  return handle;
}

// The digest is part of every id and stamp: a system that cannot compute it cannot run.
BCRYPT_HASH_HANDLE new_hash(BCRYPT_ALG_HANDLE algorithm) {
  // With no buffer passed for the hash object, BCrypt allocates it itself, and BCryptDestroyHash
  // must free it.
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) std::abort();
  return hash;
}

void hash_text(BCRYPT_HASH_HANDLE hash, std::string_view text) {
  std::size_t done = 0;
  do {
    // BCrypt takes a 32-bit length, so a text goes in by chunks of at most 1 GiB: 2.5 GiB takes
    // three calls, of 1, 1 and 0.5 GiB.
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(text.size() - done, 1u << 30));
    if (!BCRYPT_SUCCESS(BCryptHashData(
            hash, reinterpret_cast<PUCHAR>(const_cast<char*>(text.data() + done)), chunk, 0)))
      std::abort();
    done += chunk;
  } while (done < text.size());
}

// Reads the digest and destroys the hash, so the handle is dead afterwards. N must be the
// algorithm's digest length, 32 for SHA-256 or 20 for SHA-1.
template <std::size_t N>
std::array<std::uint8_t, N> finish_hash(BCRYPT_HASH_HANDLE hash) {
  std::array<std::uint8_t, N> out{};
  if (!BCRYPT_SUCCESS(BCryptFinishHash(hash, out.data(), static_cast<ULONG>(N), 0))) std::abort();
  BCryptDestroyHash(hash);
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> digest_of(BCRYPT_ALG_HANDLE algorithm, std::string_view text) {
  BCRYPT_HASH_HANDLE hash = new_hash(algorithm);
  hash_text(hash, text);
  return finish_hash<N>(hash);
}

// Shared by the one-shot digest and the stream; the static is opened on first use, and only once
// even when threads race to it.
BCRYPT_ALG_HANDLE sha256_algorithm() {
  static const BCRYPT_ALG_HANDLE algorithm = open_algorithm(BCRYPT_SHA256_ALGORITHM);
  return algorithm;
}

}  // namespace

std::array<std::uint8_t, 32> sha256_digest(std::string_view text) {
  return digest_of<32>(sha256_algorithm(), text);
}

std::array<std::uint8_t, 20> sha1_digest(std::string_view text) {
  static const BCRYPT_ALG_HANDLE algorithm = open_algorithm(BCRYPT_SHA1_ALGORITHM);
  return digest_of<20>(algorithm, text);
}

struct Sha256Stream::State {
  // Owned by the stream until finish() destroys it; null from then on, which keeps the destructor
  // from destroying it twice.
  BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
  state_->hash = new_hash(sha256_algorithm());
}

Sha256Stream::~Sha256Stream() {
  if (state_->hash != nullptr) BCryptDestroyHash(state_->hash);
}

void Sha256Stream::add(std::string_view piece) {
  if (!piece.empty()) hash_text(state_->hash, piece);
}

std::array<std::uint8_t, 32> Sha256Stream::finish() {
  const auto out = finish_hash<32>(state_->hash);
  state_->hash = nullptr;
  return out;
}

}  // namespace brisol::platform
