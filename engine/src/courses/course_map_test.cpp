/*
 * Checks code extraction on bare strings through a case table, then whole maps built from small
 * vaults written to a temporary folder. The map tests compare complete alias containers, so an
 * unexpected extra entry fails as surely as a missing one. Between them they cover fallback slugs,
 * files that contribute nothing, conflicting claims and a configuration path that cannot be read.
 */
#include "courses/course_map.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/support.hpp"

namespace brisol::courses {
namespace {

using testing::TempDir;
using testing::write_file;

// A case's `known` set holds keys, not codes as written: FALL2024 makes the term Fall 2024 count,
// while with an empty set the same text yields nothing, since the scan then finds no run of 2 to 4
// capitals.
TEST(CourseCode, ExtractedFromTheStartOrAFreeStandingCode) {
  struct Case {
    std::string text;
    std::set<std::string> known;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"Fall 2024 Biology", {}, std::nullopt},
      {"Fall 2024 Biology", {"FALL2024"}, "FALL2024"},
      {"SP24 MATH-221", {}, "MATH221"},
      {"SP24 MATH-221", {"SP24"}, "SP24"},
      {"CS 1010", {}, "CS1010"},
      {"CS-101X2", {}, std::nullopt},
      {"Lecture: MATH-221B", {}, "MATH221B"},
      {"Lecture: MATH-221b review", {}, "MATH221B"},
      {"", {}, std::nullopt},
      {" \t\xe3\x80\x80 ", {}, std::nullopt},
      {"  cs-101 Intro  ", {}, "CS101"},
      {"cs.101", {}, "CS101"},
      {"202401 notes", {}, std::nullopt},
      {"Week 3: MATH-221", {}, "WEEK3"},  // the start wins when it reads as a code
      {"Exam: MATHS-221", {}, std::nullopt},
      {"Exam: xMATH-221", {}, "MATH221"},
      {"Review CHEM 1010", {}, std::nullopt},  // four digits in the scan
      {"Review CHEM 101 lab", {}, "CHEM101"},
      {"Review CHEM\xe3\x80\x80"
       "101",
       {},
       "CHEM101"},  // a Unicode blank separates
      {"Intro to Biology", {}, std::nullopt},
      {"\xd9\xa1\xd9\xa2 CS 101", {}, "CS101"},  // other scripts' digits are no course code
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_course_code(c.text, c.known), c.want) << c.text;
  }
}

// `fields` must end in a newline, or the closing fence would join the last field's line.
std::string course(std::string_view fields) { return "---\n" + std::string(fields) + "---\n"; }

TEST(CourseMap, AliasesAndWordsFromTheCourseNotes) {
  TempDir vault;
  write_file(vault / "courses/cs-101.md", course("title: Intro to Programming\n"));
  write_file(vault / "courses/bio.md",
             course("slug: ''\ncode: BIO 110\ntitle: Cell Biology\nname: Bio Lab (Intro)\n"));
  // Neither this note nor the two files after it may add an alias: the frontmatter here does not
  // parse, notes.txt lacks the .md suffix and deep.md lies in a subfolder.
  write_file(vault / "courses/broken.md", "---\ncode: [unclosed\nslug: broken\n---\n");
  write_file(vault / "courses/notes.txt", course("code: TXT 100\n"));
  write_file(vault / "courses/sub/deep.md", course("code: SUB 100\n"));
  write_file(vault / "config/ingest.yaml", "course_map: [unclosed\n");

  const CourseMap map = load_course_map(vault.path());
  EXPECT_EQ(map.aliases,
            (std::map<std::string, std::string>{{"BIO110", "bio"}, {"CS101", "cs-101"}}));
  EXPECT_EQ(map.course_words, (std::map<std::string, std::set<std::string>>{
                                  {"bio", {"bio", "biology", "cell", "intro", "lab"}},
                                  {"cs-101", {"intro", "programming", "to"}}}));
  EXPECT_TRUE(map.warnings.empty());
  // Texts that do not parse did read: nothing is missing from the map for want of a read.
  EXPECT_FALSE(map.unread);

  // With no courses folder and no configuration the map is empty, and a missing file does not
  // count as unread.
  TempDir empty;
  const CourseMap none = load_course_map(empty.path());
  EXPECT_TRUE(none.aliases.empty());
  EXPECT_TRUE(none.course_words.empty());
  EXPECT_FALSE(none.unread);
}

TEST(CourseMap, AConfigurationThatIsThereAndDoesNotReadIsNamed) {
  TempDir vault;
  write_file(vault / "courses/math.md", course("code: MATH-221\n"));
  // A folder under the file's name: there, and every read of it fails.
  std::filesystem::create_directories(vault / "config/ingest.yaml");
  // The failed configuration read must not cost the aliases already taken from the notes.
  const CourseMap map = load_course_map(vault.path());
  EXPECT_EQ(map.aliases, (std::map<std::string, std::string>{{"MATH221", "math"}}));
  ASSERT_TRUE(map.unread);
  EXPECT_EQ(map.unread->file, "config/ingest.yaml");
  EXPECT_FALSE(map.unread->reason.empty());
}

TEST(CourseMap, ACodeClaimedByTwoCoursesIsDroppedWithOneWarning) {
  TempDir vault;
  // Written before a-intro, yet named second in the warning, because notes are taken in file-name
  // order.
  write_file(vault / "courses/b-intro.md", course("code: cs101\n"));
  write_file(vault / "courses/a-intro.md", course("code: CS 101\n"));
  // Third in file-name order, when the key is already dropped: it neither restores CS101 nor adds
  // a second warning.
  write_file(vault / "courses/c-intro.md", course("title: CS-101 again\n"));
  write_file(vault / "courses/eng.md", course("code: ENG 102\n"));

  const CourseMap map = load_course_map(vault.path());
  EXPECT_EQ(map.aliases, (std::map<std::string, std::string>{{"ENG102", "eng"}}));
  EXPECT_EQ(map.warnings,
            std::vector<std::string>{"code CS101: claimed by both a-intro and b-intro; dropped"});
}

TEST(CourseMap, ConfigEntriesComeAfterTheNotes) {
  TempDir vault;
  write_file(vault / "courses/math.md", course("slug: math-221\ncode: MATH-221\n"));
  // The first row repeats the note's own claim and is harmless; the second gives MATH221 to calc,
  // which drops it. The numeric key 7 and the list value do not make text pairs and are passed
  // over.
  write_file(vault / "config/ingest.yaml",
             "course_map:\n  MATH-221 Lecture: math-221\n  MATH 221: calc\n  ENG 102: eng-102\n"
             "  7: seven\n  HIST 100: [a]\n");

  const CourseMap map = load_course_map(vault.path());
  EXPECT_EQ(map.aliases, (std::map<std::string, std::string>{{"ENG102", "eng-102"}}));
  EXPECT_EQ(map.warnings,
            std::vector<std::string>{"code MATH221: claimed by both math-221 and calc; dropped"});
  // Configuration rows add no words: eng-102 has an alias but no entry here, while the untitled
  // note keeps an empty set.
  EXPECT_EQ(map.course_words, (std::map<std::string, std::set<std::string>>{{"math-221", {}}}));
}

}  // namespace
}  // namespace brisol::courses
