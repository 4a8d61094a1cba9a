/*
 * Runs the matcher over a table of rows, UIDs and texts, then checks which entries of a parsed
 * configuration become rows. The first test builds its rows directly, so a failure there does not
 * involve YAML parsing.
 */
#include "courses/course_match.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "text/yaml_reader.hpp"

namespace brisol::courses {
namespace {

// The UID pass covers the rows before the text is looked at, so a later row can beat an earlier
// one: CS101 found in the UID wins over MATH found in the text. In "BIO 101 and BIO 1 review" the
// hit at byte 0 is followed by a digit and rejected, and the search resumes at byte 5 to find the
// one at byte 12.
TEST(CourseMatch, UidPassThenWordPass) {
  struct Case {
    const char* what;
    std::vector<CourseMapRow> rows;
    std::string uid, text;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"every UID match beats every word match",
       {{"MATH", "math-221"}, {"CS101", "cs-101"}},
       "_123_CS101_2025@lms",
       "Math quiz",
       "cs-101"},
      {"a digit after the key blocks the word match",
       {{"BIO 1", "bio-1"}},
       "",
       "Bio 101 midterm",
       std::nullopt},
      {"the key as a whole word, in another case",
       {{"BIO 1", "bio-1"}},
       "",
       "bio 1 midterm",
       "bio-1"},
      {"a later occurrence that stands alone still counts",
       {{"BIO 1", "bio-1"}},
       "",
       "BIO 101 and BIO 1 review",
       "bio-1"},
      {"metacharacters are literal", {{"C++ (adv.)", "cpp"}}, "", "Read c++ (ADV.) notes", "cpp"},
      {"a dot in the key is no wildcard", {{"A.B", "ab"}}, "", "AxB test", std::nullopt},
      {"the UID pass is case-sensitive",
       {{"CS101", "cs-101"}},
       "cs101-item",
       "Essay",
       std::nullopt},
      {"a UID case miss can still match in the text",
       {{"CS101", "cs-101"}},
       "cs101-item",
       "cs101 essay",
       "cs-101"},
      {"the empty key matches every UID", {{"MATH", "math"}, {"", "any"}}, "x", "math", "any"},
      {"accented letters are boundaries", {{"MATH", "math"}}, "", "\xc3\xa9math\xc3\xa9", "math"},
      {"ASCII letters are not", {{"MATH", "math"}}, "", "mathematics", std::nullopt},
      {"rows keep their order", {{"QUIZ", "a"}, {"QUIZ", "b"}}, "", "quiz", "a"},
      {"no rows", {}, "uid", "text", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_course_map(c.rows, c.uid, c.text), c.want) << c.what;
  }
}

TEST(CourseMatch, RowsAreTheTextPairsOfCourseMapInFileOrder) {
  auto config = parse_yaml_document(
      "course_map:\n  ZKEY: z-course\n  12: twelve\n  list: [a]\n  AKEY: a-course\n"
      "  null_value:\n  quoted: '12'\n");
  ASSERT_TRUE(config.has_value());
  // Key 12 is a number and drops out, as do the list and null values; the quoted '12' is a text
  // and stays.
  EXPECT_EQ(
      course_map_rows(*config),
      (std::vector<CourseMapRow>{{"ZKEY", "z-course"}, {"AKEY", "a-course"}, {"quoted", "12"}}));
  // A list, an absent key and a null value all give no rows.
  for (const char* text : {"course_map: [a, b]\n", "other: 1\n", "course_map:\n"}) {
    auto other = parse_yaml_document(text);
    ASSERT_TRUE(other.has_value());
    EXPECT_TRUE(course_map_rows(*other).empty()) << text;
  }
}

}  // namespace
}  // namespace brisol::courses
