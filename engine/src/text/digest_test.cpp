/*
 * Checks the SHA-256 and SHA-1 functions against known digests, then the platform's streaming
 * SHA-256 against the one-call function. Digests are compared as hex text, so a failure prints
 * readably. The streaming test takes sha256_digest as its reference, so it means little unless the
 * known digests pass.
 */
#include "text/digest.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/sha_digest.hpp"

namespace brisol {
namespace {

template <std::size_t N>
std::string hex(const std::array<std::uint8_t, N>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : bytes) {
    // The high four bits come first and both digits are written, so 0x07 gives "07".
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

TEST(DigestFunctions, KnownVectorsOfSha256AndSha1) {
  const std::string million(1'000'000, 'a');
  // These 56 bytes need a second 64-byte block, since padding adds at least 9 more.
  const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  struct Case {
    std::string_view text;
    const char* sha256;
    const char* sha1;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {two_blocks, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
       "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(sha256_digest(c.text)), c.sha256) << c.text.size();
    EXPECT_EQ(hex(sha1_digest(c.text)), c.sha1) << c.text.size();
  }
}

// The digest of pieces is that of the whole text, however it is cut (a cut inside a block, pieces
// of more than a block, empty pieces).
TEST(DigestFunctions, ADigestOfPiecesIsTheDigestOfTheWhole) {
  const std::string text(200'003, 'q');
  // Each row holds ascending end offsets, not lengths: {1, 63, 64} adds pieces of 1, 62 and 1
  // bytes, then the remaining 199,939.
  const std::size_t cuts[][3] = {
      {0, 0, 0}, {1, 63, 64}, {65, 65, 70'000}, {199'999, 200'003, 200'003}};
  for (const auto& cut : cuts) {
    platform::Sha256Stream stream;
    std::size_t from = 0;
    for (const std::size_t to : cut) {
      stream.add(std::string_view(text).substr(from, to - from));
      from = to;
    }
    // Empty for the last row, whose cuts already reach the end.
    stream.add(std::string_view(text).substr(from));
    EXPECT_EQ(hex(stream.finish()), hex(sha256_digest(text))) << cut[0] << " " << cut[1];
  }
}

}  // namespace
}  // namespace brisol
