#include "text/trim.hpp"

#include <gtest/gtest.h>

namespace brisol {
namespace {

TEST(Trim, UsesUnicodeWhiteSpace) {
  EXPECT_EQ(trim_text("\u3000\u00a0 a b\u2029\u0085\t"), "a b");
  // U+001F is split whitespace but not trim whitespace; U+200B is neither.
  EXPECT_EQ(trim_text("\x1f"
                      "a\u200b"),
            "\x1f"
            "a\u200b");
  EXPECT_EQ(trim_text(" \n "), "");
  EXPECT_EQ(trim_start_text("  a "), "a ");
  EXPECT_EQ(trim_opt(std::nullopt), std::nullopt);
  EXPECT_EQ(trim_opt(std::string(" a ")), "a");
}

TEST(Trim, KeepsInvalidBytesAtEitherEnd) {
  // A stray continuation byte, a cut-off sequence and an encoded surrogate are never white space,
  // and a space behind them stays; a space after a complete wide character goes.
  const struct {
    std::string_view text, trimmed, trimmed_end;
  } cases[] = {
      {" \x80 ", "\x80", " \x80"},
      {"\xE2\x80 \xE2\x80", "\xE2\x80 \xE2\x80", "\xE2\x80 \xE2\x80"},
      {"\xED\xA0\x80\u2028", "\xED\xA0\x80", "\xED\xA0\x80"},
      {"\xC3\xA9\u3000\u00a0", "\xC3\xA9", "\xC3\xA9"},
      {"\u2000", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_view(c.text), c.trimmed);
    EXPECT_EQ(trim_text(c.text), c.trimmed);
    EXPECT_EQ(trim_end_view(c.text), c.trimmed_end);
  }
}

}  // namespace
}  // namespace brisol
