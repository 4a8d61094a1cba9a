/*
 * Checks the UTF-8 helpers on well-formed sequences at the limits of the encoding and on each way
 * a sequence can break that the tables list. The first two tests share many inputs but expect
 * different sizes: decoding takes one byte for an invalid sequence, while scanning takes the whole
 * ill-formed subpart. The last test follows those subparts through the lossy copy.
 */
#include "text/utf8.hpp"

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
      {"\xC3"
       "a",
       0xFFFD, 1, false},          // bad continuation
      {"\x80", 0xFFFD, 1, false},  // stray continuation
      {"\xFF", 0xFFFD, 1, false},
  };
  for (const auto& c : cases) {
    const Utf8Char ch = decode_utf8_at(c.bytes, 0);
    EXPECT_EQ(ch.code, c.code) << c.bytes;
    EXPECT_EQ(ch.size, c.size) << c.bytes;
    EXPECT_EQ(ch.valid, c.valid) << c.bytes;
    // Only valid rows can make the round trip; the others decode to U+FFFD, whose encoding is not
    // the input.
    if (c.valid) {
      std::string out;
      append_utf8(out, ch.code);
      EXPECT_EQ(out, c.bytes);
    }
  }
}

TEST(Utf8, ScansMaximalIllFormedSubparts) {
  struct Case {
    std::string bytes;
    std::size_t size;
    bool valid;
    bool truncated;
  };
  const Case cases[] = {
      {"\xE2\x80\xA8", 3, true, false},
      {"\xF4\x8F\xBF\xBF", 4, true, false},
      {"\xC0\xAF", 1, false, false},      // overlong lead
      {"\xE0\x80\xAF", 1, false, false},  // overlong second byte
      {"\xED\xA0\x80", 1, false, false},  // surrogate
      {"\xF4\x90\x80\x80", 1, false, false},
      {"\xE2\x80"
       "a",
       2, false, false},                 // bad third byte
      {"\xF0\x9F\x98", 3, false, true},  // text ends inside
      {"\xC3", 1, false, true},
      {"\x80", 1, false, false},
      {"\xFF", 1, false, false},
  };
  for (const auto& c : cases) {
    const Utf8Sequence seq = utf8_sequence_at(c.bytes, 0);
    EXPECT_EQ(seq.size, c.size) << c.bytes;
    EXPECT_EQ(seq.valid, c.valid) << c.bytes;
    EXPECT_EQ(seq.truncated, c.truncated) << c.bytes;
    // Each valid row holds exactly one sequence, so the verdict on the first sequence is also the
    // verdict on the whole string.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
  }
}

TEST(Utf8, LossyTextReplacesEachIllFormedSubpartOnce) {
  EXPECT_EQ(utf8_lossy("a\xC3\xA9"
                       "b"),
            "a\xC3\xA9"
            "b");
  // E2 80 is one subpart and gives one replacement; FF and the final C3 are separate subparts and
  // give one each.
  EXPECT_EQ(utf8_lossy("a\xE2\x80"
                       "b\xFF\xC3"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD");
  // ED allows a second byte of at most 9F, so A0 ends the subpart after one byte. A0 and 80 then
  // fail as lead bytes, which makes three replacements.
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_TRUE(is_valid_utf8(""));
}

}  // namespace
}  // namespace brisol
