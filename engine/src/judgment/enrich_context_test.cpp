/*
 * Checks the context builder against real files in a temporary vault: once with nothing in it,
 * once with a mix of usable and unusable sources, and then grade_weights_text alone on short
 * strings. The large case writes all its files first, builds the context once and compares whole
 * containers, so an extra or missing entry fails as well as a wrong one.
 */
#include "judgment/enrich_context.hpp"

#include <gtest/gtest.h>

#include "support/support.hpp"

namespace brisol::judgment {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(EnrichContext, AnEmptyVaultGivesTheDefaults) {
  TempDir dir;
  const EnrichContext context = build_enrich_context(dir.path());
  EXPECT_TRUE(context.course_map.empty());
  EXPECT_TRUE(context.course_weights.empty());
  EXPECT_EQ(context.preferences, "");
  EXPECT_EQ(context.slice_hours, 2.0);
  EXPECT_TRUE(known_courses(context).empty());
}

TEST(EnrichContext, ReadsCourseMapWeightsSliceAndPreferences) {
  TempDir dir;
  // Only string values become rows: the bare 7 and the list [x] drop out, while the quoted '7'
  // stays as a course.
  write_file(dir / "config/ingest.yaml",
             "course_map:\n  CHEM: chem-101\n  '7': 7\n  BIO: '7'\n  MATH: [x]\n  CS: cs101\n");
  write_file(dir / "config/planning.yaml", "slice_hours: 1.5\n");
  write_file(dir / "courses/cs101.md",
             "---\nslug: intro-cs\n---\n# CS\n\n## Grade weights\r\n- Exams 50%\n\n  - Labs\n"
             "### Details\nnot taken\n");
  write_file(dir / "courses/a-first.md", "---\nslug: intro-cs\n---\n## Grade weights\nold\n");
  write_file(dir / "courses/bio.md", "---\nslug: ''\n---\n  ## Grade weights  \nquiz\n  # end\n");
  write_file(dir / "courses/broken.md",
             "---\nslug: [unclosed\n---\n## Grade weights\n" + std::string(2000, 'w') + "\n");
  // Neither the upper-case extension nor the file inside a directory called nested.md is picked up
  // as a course note.
  write_file(dir / "courses/LOUD.MD", "## Grade weights\nnever\n");
  write_file(dir / "courses/nested.md/x.md", "## Grade weights\nnever\n");
  write_file(dir / "profile/preferences.md", "\n  " + std::string(700, 'p') + "  \n");

  const EnrichContext context = build_enrich_context(dir.path());
  EXPECT_EQ(context.course_map,
            (std::vector<CourseMapRow>{{"CHEM", "chem-101"}, {"BIO", "7"}, {"CS", "cs101"}}));
  EXPECT_EQ(context.slice_hours, 1.5);
  // a-first.md and cs101.md both name intro-cs: the later path wins.
  EXPECT_EQ(context.course_weights, (std::map<std::string, std::string>{
                                        {"bio", "quiz"},
                                        {"broken", std::string(600, 'w')},
                                        {"intro-cs", "- Exams 50%\n\n  - Labs"},
                                    }));
  EXPECT_EQ(context.preferences, std::string(600, 'p'));
  // Weight keys come first in map order, then the map rows. cs101 is listed from its row alone,
  // because cs101.md is keyed by its slug intro-cs.
  EXPECT_EQ(known_courses(context),
            (std::vector<std::string>{"bio", "broken", "intro-cs", "chem-101", "7", "cs101"}));
  EXPECT_TRUE(is_known_course(context, "intro-cs"));
  EXPECT_TRUE(is_known_course(context, "chem-101"));
  EXPECT_FALSE(is_known_course(context, "CHEM-101"));
  EXPECT_FALSE(is_known_course(context, "loud"));
}

TEST(EnrichContext, GradeWeightsSectionEndsAtTheNextHeading) {
  // The repeated heading does not end the section, but "  #x" does, although it is indented and
  // has no space after the '#'.
  EXPECT_EQ(grade_weights_text("## Grade weights\na\n## Grade weights\nb\n  #x\nc"), "a\nb");
  EXPECT_EQ(grade_weights_text("intro\n## Grade weights"), "");
  EXPECT_EQ(grade_weights_text("## Grade weight\na"), "");
}

}  // namespace
}  // namespace brisol::judgment
