#include "text/enum_texts.hpp"

#include <gtest/gtest.h>

namespace brisol {
namespace {

enum class Shade { Light, Dark, Unlisted };

constexpr EnumTexts<Shade, 2> kShades = {{{Shade::Light, "light"}, {Shade::Dark, "dark"}}};

TEST(EnumTexts, ReadsBothWaysExactly) {
  static_assert(text_of(kShades, Shade::Dark) == "dark");
  EXPECT_EQ(text_of(kShades, Shade::Light, "dark"), "light");
  // A value the table lacks takes the fallback; a text it lacks, in any other case, is none.
  EXPECT_EQ(text_of(kShades, Shade::Unlisted), "");
  EXPECT_EQ(text_of(kShades, Shade::Unlisted, "light"), "light");
  EXPECT_EQ(parse_with(kShades, "dark"), Shade::Dark);
  for (std::string_view other : {"Dark", "dark ", "", "unlisted"}) {
    EXPECT_EQ(parse_with(kShades, other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace brisol
