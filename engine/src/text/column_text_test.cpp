/*
 * The samples mix two-, three- and four-byte characters with an invalid byte, so counting bytes
 * instead of characters would fail.
 */
#include "text/column_text.hpp"

#include <gtest/gtest.h>

namespace brisol {
namespace {

TEST(ColumnText, WidthsAndCutsCountCharacters) {
  EXPECT_EQ(pad_right_chars("ab", 4), "ab  ");
  EXPECT_EQ(pad_right_chars("h\xC3\xA9", 4), "h\xC3\xA9  ");  // é is one character
  EXPECT_EQ(pad_right_chars("toolong", 3), "toolong");
  EXPECT_EQ(first_chars("\xC3\xA9\xE2\x82\xAC"
                        "abc",
                        2),
            "\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(first_chars("ab", 80), "ab");
  EXPECT_EQ(first_chars("a\xFF"
                        "b",
                        2),
            "a\xFF");  // an invalid byte is one character
  // Four bytes form one character, and the x makes two.
  EXPECT_EQ(char_count("\xF0\x9F\x98\x80x"), 2u);
}

}  // namespace
}  // namespace brisol
