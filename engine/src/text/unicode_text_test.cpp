/*
 * Checks lower-casing, the property tests and the code-point walk against tables of expected
 * results. The inputs are spelled as byte escapes where the exact UTF-8 matters, so malformed
 * sequences can sit beside well-formed ones. One test also holds ICU's white-space property
 * against the hand-written set in is_trim_space, so that the two cannot drift apart unnoticed.
 */
#include "text/unicode_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "text/text_forms.hpp"

namespace brisol {
namespace {

TEST(UnicodeText, LowerCasesWithTheFullMapping) {
  struct Case {
    std::string text;
    std::string lower;
  };
  // The rows cover both paths of unicode_lower. Strings with an embedded NUL are built with an
  // explicit length, because a std::string made from the bare literal would end at the NUL; "A\0B"
  // takes the ASCII path and the É row the ICU path. In the sigma row the same capital gives CF 83
  // at the start and CF 82 at the end, as the mapping depends on the position in the word.
  const Case cases[] = {
      {"", ""},
      {"HW 3: Ch. 4-Review", "hw 3: ch. 4-review"},
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},     // İ: i + U+0307 (root, not Turkish)
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},  // ÉTÉ
      {"\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x9F\xCE\xA3",
       "\xCF\x83\xCE\xBF\xCF\x86\xCE\xBF\xCF\x82"},              // final sigma
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                  // Deseret, outside the BMP
      {"\xE2\x85\xA2", "\xE2\x85\xB2"},                          // Roman numeral three
      {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},  // no case: unchanged
      {"A\xFF"
       "B",
       "a\xEF\xBF\xBD"
       "b"},                           // invalid byte: U+FFFD
      {"A\xE2\x82", "a\xEF\xBF\xBD"},  // truncated sequence: one U+FFFD
      {std::string("A\0B", 3), std::string("a\0b", 3)},
      {std::string("\xC3\x89\0", 3), std::string("\xC3\xA9\0", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.text), c.lower) << c.text;
}

TEST(UnicodeText, ClassifiesCodePoints) {
  struct Case {
    char32_t code;
    bool alphabetic;
    bool numeric;
    bool white_space;
  };
  const Case cases[] = {
      {U'a', true, false, false},    {U'Z', true, false, false},     {U'7', false, true, false},
      {U'_', false, false, false},   {U'-', false, false, false},    {U' ', false, false, true},
      {0x00E9, true, false, false},   // é
      {0x4E2D, true, false, false},   // CJK ideograph
      {0x0663, false, true, false},   // Arabic-Indic three (Nd)
      {0x2162, true, true, false},    // Roman numeral three (Nl, also Alphabetic)
      {0x00BD, false, true, false},   // one half (No)
      {0x0345, true, false, false},   // combining ypogegrammeni: Alphabetic though a mark
      {0x0301, false, false, false},  // combining acute
      {0x00A0, false, false, true},  {0x3000, false, false, true},   {0x0085, false, false, true},
      {0x200B, false, false, false},  // zero width space
      {0xFFFD, false, false, false}, {0x1F600, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_unicode_alphabetic(c.code), c.alphabetic)
        << std::hex << static_cast<std::uint32_t>(c.code);
    EXPECT_EQ(is_unicode_numeric(c.code), c.numeric)
        << std::hex << static_cast<std::uint32_t>(c.code);
    // Derived from the other two columns, so U+2162, which is both alphabetic and numeric, is
    // covered as well.
    EXPECT_EQ(is_unicode_alphanumeric(c.code), c.alphabetic || c.numeric)
        << std::hex << static_cast<std::uint32_t>(c.code);
    EXPECT_EQ(is_unicode_white_space(c.code), c.white_space)
        << std::hex << static_cast<std::uint32_t>(c.code);
  }
}

TEST(UnicodeText, WhiteSpaceAgreesWithTheStoreTrimSet) {
  // The range runs past U+3000, the highest member of is_trim_space, so the whole set is compared
  // together with the gaps between its members.
  for (char32_t c = 0; c < 0x3100; ++c) {
    EXPECT_EQ(is_unicode_white_space(c), is_trim_space(c))
        << std::hex << static_cast<std::uint32_t>(c);
  }
}

TEST(UnicodeText, WalksCodePointsWithOffsets) {
  struct Step {
    char32_t code;
    std::size_t at;
    std::size_t size;
  };
  // Byte offsets: a at 0, C3 A9 at 1, the cut-off E2 82 at 3, b at 5, FF at 6 and the four-byte
  // character at 7. The literal is split before b because a hex escape would take that letter as
  // another digit.
  const std::string text =
      "a\xC3\xA9\xE2\x82"
      "b\xFF\xF0\x9F\x98\x80";
  std::vector<Step> steps;
  for_each_code_point(text, [&](char32_t code, std::size_t at, std::size_t size) {
    steps.push_back({code, at, size});
  });
  const std::vector<Step> expected = {
      {U'a', 0, 1}, {0xE9, 1, 2}, {0xFFFD, 3, 2}, {U'b', 5, 1}, {0xFFFD, 6, 1}, {0x1F600, 7, 4},
  };
  // A fatal check, since the loop below indexes expected by the length of steps.
  ASSERT_EQ(steps.size(), expected.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].code, expected[i].code) << i;
    EXPECT_EQ(steps[i].at, expected[i].at) << i;
    EXPECT_EQ(steps[i].size, expected[i].size) << i;
  }
}

}  // namespace
}  // namespace brisol
