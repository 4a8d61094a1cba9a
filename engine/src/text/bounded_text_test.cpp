/*
 * Checks the limit on both sides, with one-byte and two-byte characters, so that a count taken in
 * bytes would fail.
 */
#include "text/bounded_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brisol {
namespace {

TEST(BoundedOutsideText, CutsAfterTwoHundredCharactersNotBytes) {
  // This is 200 characters but 400 bytes: a limit in bytes would cut it after 100 characters.
  const std::string two_hundred_e_acute = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "\u00e9";
    return s;
  }();
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"short title", "short title"},
      {std::string(200, 'a'), std::string(200, 'a')},
      {std::string(201, 'a'), std::string(200, 'a') + "\u2026"},
      {two_hundred_e_acute, two_hundred_e_acute},
      {two_hundred_e_acute + "x", two_hundred_e_acute + "\u2026"},
      {std::string(7 << 20, 'S'), std::string(200, 'S') + "\u2026"},
  };
  // The size tells which case failed.
  for (const Case& c : cases) EXPECT_EQ(bounded_outside_text(c.in), c.out) << c.in.size();
}

}  // namespace
}  // namespace brisol
