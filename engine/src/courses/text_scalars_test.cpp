/*
 * One table drives both writers, so each row shows where they agree and where only the scalar form
 * leaves a date bare.
 */
#include "courses/text_scalars.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brisol::courses {
namespace {

TEST(TextScalars, DatesStayBareEverythingElseIsQuoted) {
  struct Case {
    std::string text, scalar, quoted;
  };
  // A space instead of the `T` makes a date-time ordinary text, so it gets quotes. Control
  // characters are escaped, while the UTF-8 bytes of an accented letter pass through.
  const Case cases[] = {
      {"2025-03-01", "2025-03-01", "\"2025-03-01\""},
      {"2025-03-01T09:30", "2025-03-01T09:30", "\"2025-03-01T09:30\""},
      {"2025-03-01T09:30:15", "2025-03-01T09:30:15", "\"2025-03-01T09:30:15\""},
      {"CS 1010", "\"CS 1010\"", "\"CS 1010\""},
      {"2025-03-01 09:30", "\"2025-03-01 09:30\"", "\"2025-03-01 09:30\""},
      {"", "\"\"", "\"\""},
      {"say \"hi\"\\", R"("say \"hi\"\\")", R"("say \"hi\"\\")"},
      {"a\tb\nc\x01", R"("a\tb\nc\u0001")", R"("a\tb\nc\u0001")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\"", "\"caf\xc3\xa9\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_text_scalar(c.text), c.scalar) << c.text;
    EXPECT_EQ(json_quoted_text(c.text), c.quoted) << c.text;
  }
}

}  // namespace
}  // namespace brisol::courses
