// The grades panel: one row per course with grade notes (its percentage, letter, points and item
// counts), read from the grade notes in grades/ and the course notes in courses/.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "console/surface_model.hpp"
#include "text/yaml_value.hpp"

namespace brisol::console {

// One readable grade note: the fields the row arithmetic needs and the entry it shows.
struct GradeRecord {
  std::optional<double> score;
  std::optional<double> possible;
  bool overall = false;  // the course's overall column rather than an item
  bool counts = true;    // counts toward the points total
  std::string status;    // one of the six grade status names
  GradeEntry entry;
};

struct GradeCourse {
  std::string slug;
  std::string title;
};

// The letter for a percentage, from the unrounded value ("A−" with U+2212; there is no D−).
std::string letter_grade(double pct);

// Titles after Unicode lower-casing, then titles as written, then slugs, each in byte order.
bool grade_course_order(const GradeCourse& a, const GradeCourse& b);

// The records that are neither the overall column nor removed, in order.
std::vector<const GradeRecord*> counted_grade_records(const std::vector<GradeRecord>& records);

// One row per course of `courses` (in that order) that has records not all removed. Each
// course's records are taken out of `by_course`; records of courses not listed are never shown.
std::vector<GradeRow> grade_rows(const std::vector<GradeCourse>& courses,
                                 std::map<std::string, std::vector<GradeRecord>>& by_course,
                                 const std::optional<std::string>& fetched_at);

// The record of one grade note's frontmatter; nothing without a course or a known status.
std::optional<std::pair<std::string, GradeRecord>> grade_record_of(const YamlValue& frontmatter);

// The course list of courses/*.md in grade_course_order (slug: the non-empty `slug`, else the
// file stem; title: the non-empty `title`, else the slug; unreadable notes skipped).
std::vector<GradeCourse> course_entries(const std::filesystem::path& vault);

// The whole panel for the vault; empty when no grade note is readable.
std::vector<GradeRow> grades_panel(const std::filesystem::path& vault);

}  // namespace brisol::console
