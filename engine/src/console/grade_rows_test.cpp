/*
 * Checks the grade arithmetic, the two orderings and the reading of notes. Most row tests build
 * records in memory with item and overall and send them through rows_of, which runs grade_rows for
 * a single course. The last test writes real notes to a temporary vault and goes through
 * grades_panel, so it also covers parsing, slug matching and the fetch time.
 */
#include "console/grade_rows.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/support.hpp"
#include "text/yaml_reader.hpp"

namespace brisol::console {
namespace {

using brisol::testing::TempDir;
using brisol::testing::write_file;

// Score and possible go on the record only. The entry's own score, possible and percentage stay
// unset, so entry percentages are checked in the panel test instead.
GradeRecord item(std::string title, std::string status, std::optional<double> score = {},
                 std::optional<double> possible = {}, std::optional<std::string> due = {},
                 bool counts = true) {
  GradeRecord r;
  // Copied here because the same string is moved into the entry further down; swapping the two
  // would leave the record's status unspecified.
  r.status = status;
  r.score = score;
  r.possible = possible;
  r.counts = counts;
  r.entry.title = std::move(title);
  r.entry.status = std::move(status);
  r.entry.due = std::move(due);
  r.entry.counts = counts;
  return r;
}

GradeRecord overall(double score, double possible) {
  GradeRecord r = item("Overall", "graded", score, possible);
  r.overall = true;
  return r;
}

// The map key and the course slug must be the same text, or grade_rows finds no records and
// returns no row.
std::vector<GradeRow> rows_of(std::vector<GradeRecord> records) {
  std::map<std::string, std::vector<GradeRecord>> by{{"c", std::move(records)}};
  return grade_rows({{"c", "Course"}}, by, std::string("2025-01-01T00:00:00Z"));
}

TEST(GradeRows, LetterTableUsesTheUnroundedPercentage) {
  const std::vector<std::pair<double, std::string>> cases{
      {100, "A"}, {93, "A"},       {92.996, "A\u2212"}, {90, "A\u2212"}, {89.99, "B+"},
      {83, "B"},  {80, "B\u2212"}, {77, "C+"},          {73, "C"},       {70, "C\u2212"},
      {67, "D+"}, {63, "D"},       {62.99, "F"},        {0, "F"}};
  for (const auto& [pct, letter] : cases) EXPECT_EQ(letter_grade(pct), letter) << pct;

  // The shown percentage rounds up to 93.0, yet the letter stays "A−" because 92.996 is below the
  // 93 step.
  const auto rows = rows_of({item("a", "graded", 92.996, 100)});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].pct, 93.0);
  EXPECT_EQ(rows[0].letter, "A\u2212");
  EXPECT_EQ(rows[0].family, "A");
}

// 45 of 50 gives 90 and "A−". The item alone would give 50 and "F", so the result shows which
// source was used.
TEST(GradeRows, OverallColumnWinsButPointsStillComeFromItems) {
  const auto rows = rows_of({item("a", "graded", 10, 20), overall(45, 50)});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].basis, "overall");
  EXPECT_EQ(rows[0].pct, 90.0);
  EXPECT_EQ(rows[0].letter, "A\u2212");
  EXPECT_EQ(rows[0].earned, 10.0);
  EXPECT_EQ(rows[0].possible, 20.0);
  EXPECT_EQ(rows[0].items, 1);  // the overall column is no item
  ASSERT_EQ(rows[0].entries.size(), 1u);
}

TEST(GradeRows, PointsCountsAndPending) {
  // 17/20 counts; the not-counting item, the zero-possible item and exempt add no points.
  const auto rows =
      rows_of({item("a", "graded", 17, 20), item("b", "graded", 5, 5, {}, false),
               item("c", "graded", 3, 0), item("d", "exempt"), item("e", "not-submitted"),
               item("f", "needs-grading"), item("g", "removed", 1, 1)});
  ASSERT_EQ(rows.size(), 1u);
  // 17 of 20 is 85, which is between the 83 and 87 steps. Graded is 3 because a, b and c count
  // even when they add no points; items is 6 because only the removed g is left out; pending
  // covers e and f.
  const GradeRow& r = rows[0];
  EXPECT_EQ(r.basis, "points");
  EXPECT_EQ(r.pct, 85.0);
  EXPECT_EQ(r.letter, "B");
  EXPECT_EQ(r.earned, 17.0);
  EXPECT_EQ(r.possible, 20.0);
  EXPECT_EQ(r.graded, 3);
  EXPECT_EQ(r.items, 6);
  EXPECT_EQ(r.pending, 2);
  EXPECT_EQ(r.fetched_at, "2025-01-01T00:00:00Z");
}

// Unlike a course whose records are all removed, this one keeps its row, with the percentage,
// letter and family unset.
TEST(GradeRows, NoPercentageWhenNothingIsGraded) {
  const auto rows = rows_of({item("a", "not-submitted"), item("b", "in-progress")});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].basis, "none");
  EXPECT_FALSE(rows[0].pct);
  EXPECT_FALSE(rows[0].letter);
  EXPECT_FALSE(rows[0].family);
  EXPECT_EQ(rows[0].earned, 0.0);
  EXPECT_EQ(rows[0].items, rows[0].pending);
}

TEST(GradeRows, CoursesWithoutShownRecordsHaveNoRow) {
  std::map<std::string, std::vector<GradeRecord>> by;
  by["gone"] = {item("a", "removed", 1, 1)};
  by["stray"] = {item("a", "graded", 1, 1)};
  // "gone" has only a removed record, "empty" has no key in the map, and "stray" is not in the
  // course list, so each reaches a different way of getting no row.
  const auto rows = grade_rows({{"gone", "Gone"}, {"empty", "Empty"}}, by, std::nullopt);
  EXPECT_TRUE(rows.empty());
  EXPECT_FALSE(by.contains("gone"));  // taken out when its row was considered
  EXPECT_TRUE(by.contains("stray"));
}

// Graded entries lead, so "late" stays behind "nodue" despite its earlier due date. "b" and "due"
// share a date and fall to the title, and "late" precedes "undated" because it has a due text.
TEST(GradeRows, EntryOrder) {
  const auto rows =
      rows_of({item("late", "not-submitted", {}, {}, "2024-01-01"), item("nodue", "graded", 1, 1),
               item("due", "graded", 1, 1, "2024-02-01"), item("b", "graded", 1, 1, "2024-02-01"),
               item("undated", "exempt")});
  ASSERT_EQ(rows.size(), 1u);
  std::vector<std::string> titles;
  for (const auto& e : rows[0].entries) titles.push_back(e.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"b", "due", "nodue", "late", "undated"}));
}

TEST(GradeRows, CourseOrderLowerCasesWithUnicodeThenBytes) {
  std::vector<GradeCourse> courses{
      {"z", "ärzte"}, {"b", "biology"}, {"a2", "Biology"}, {"a1", "Biology"}, {"s", "ÄRZTE B"}};
  std::ranges::stable_sort(courses, grade_course_order);
  std::vector<std::string> slugs;
  for (const auto& c : courses) slugs.push_back(c.slug);
  // "Biology" < "biology" in bytes; equal titles fall to the slug; "ÄRZTE B" lower-cases past
  // "ärzte".
  EXPECT_EQ(slugs, (std::vector<std::string>{"a1", "a2", "b", "z", "s"}));
}

// The bio note has no slug and takes its file stem, while the chem note has no title and takes its
// slug. The quoted score '17' must still be read as a number for the 85 percent to come out.
TEST(GradeRows, PanelReadsGradeAndCourseNotes) {
  TempDir dir;
  write_file(dir / "courses/bio.md", "---\ntitle: Biology\n---\n");
  write_file(dir / "courses/chem.md", "---\nslug: chem-101\n---\n");
  write_file(dir / "grades/1.md",
             "---\ncourse: bio\nstatus: graded\nscore: '17'\npossible: 20\ntitle: Lab\n"
             "kind: item\ndue: '2024-02-01'\n---\n");
  write_file(dir / "grades/2.md", "---\ncourse: chem-101\nstatus: exempt\ntitle: Quiz\n---\n");
  write_file(dir / "grades/3.md", "---\ncourse: bio\nstatus: done\n---\n");  // unknown status
  write_file(dir / "grades/4.md", "---\ncourse: ''\nstatus: graded\n---\n");
  write_file(dir / "grades/5.md", "not a note");
  // Still an item of bio, so the row has two items, but it adds no points. Having no due text, it
  // sorts after Lab.
  write_file(dir / "grades/6.md",
             "---\ncourse: bio\nstatus: graded\nscore: 1\npossible: 0\ncounts: false\n---\n");
  write_file(dir / "state/grades.json", "{\"fetched_at\":\"2025-03-01T10:00:00Z\"}\n");
  const auto rows = grades_panel(dir.path());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].course, "bio");
  EXPECT_EQ(rows[0].title, "Biology");
  EXPECT_EQ(rows[0].pct, 85.0);
  EXPECT_EQ(rows[0].items, 2);
  ASSERT_EQ(rows[0].entries.size(), 2u);
  EXPECT_EQ(rows[0].entries[0].pct, 85.0);
  EXPECT_EQ(rows[0].entries[0].due, "2024-02-01");
  EXPECT_FALSE(rows[0].entries[1].pct);  // possible 0
  EXPECT_FALSE(rows[0].entries[1].counts);
  EXPECT_EQ(rows[0].fetched_at, "2025-03-01T10:00:00Z");
  EXPECT_EQ(rows[1].course, "chem-101");
  EXPECT_EQ(rows[1].title, "chem-101");
  EXPECT_EQ(rows[1].basis, "none");

  // A vault with neither folder gives an empty panel rather than a failure.
  TempDir bare;
  EXPECT_TRUE(grades_panel(bare.path()).empty());
}

}  // namespace
}  // namespace brisol::console
