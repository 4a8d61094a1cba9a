/*
 * Decodes a table of byte texts and checks the code point, the size and the validity, then encodes
 * the valid ones again.
 */
#include "store/utf8.hpp"

#include <gtest/gtest.h>

namespace brisol {
namespace {

TEST(Utf8, DecodesAndRejectsMalformedSequences) {
  struct Case {
    std::string bytes;
    char32_t code;
    std::size_t size;
    bool valid;
  };
  // The literal "\xC3" "a" stays in two parts because a hex escape would take the a as a further
  // digit.
  const Case cases[] = {
      {"a", U'a', 1, true},
      {"\xC3\xA9", 0xE9, 2, true},
      {"\xE2\x80\xA8", 0x2028, 3, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\xC0\xAF", 0xFFFD, 1, false},          // overlong
      {"\xE0\x80\xAF", 0xFFFD, 1, false},      // overlong
      {"\xED\xA0\x80", 0xFFFD, 1, false},      // surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},  // above U+10FFFF
      {"\xC3", 0xFFFD, 1, false},              // truncated
      {"\xC3" "a", 0xFFFD, 1, false},          // bad continuation
      {"\x80", 0xFFFD, 1, false},              // stray continuation
      {"\xFF", 0xFFFD, 1, false},
  };
  for (const auto& c : cases) {
    const Utf8Char ch = decode_utf8_at(c.bytes, 0);
    EXPECT_EQ(ch.code, c.code) << c.bytes;
    EXPECT_EQ(ch.size, c.size) << c.bytes;
    EXPECT_EQ(ch.valid, c.valid) << c.bytes;
    // Invalid rows decode to U+FFFD, whose own bytes EF BF BD differ from the input, so only valid
    // rows can round-trip.
    if (c.valid) {
      std::string out;
      append_utf8(out, ch.code);
      EXPECT_EQ(out, c.bytes);
    }
  }
}

}  // namespace
}  // namespace brisol
