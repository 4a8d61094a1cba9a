// Guessing the course of an item from the LMS feed (or of a task without a course) from the
// student's course_map rows in config/ingest.yaml: first by the item's UID, which embeds the
// LMS course identifier, then by a whole-word match in its text.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/yaml_value.hpp"

namespace brisol::courses {

// One course_map entry: a fragment to look for and the course slug it stands for.
struct CourseMapRow {
  std::string key;
  std::string course;
  friend bool operator==(const CourseMapRow&, const CourseMapRow&) = default;
};

// The entries of `course_map` in config/ingest.yaml (given as the file's mapping) whose key and
// value are both texts, in file order; nothing when course_map is absent or not a mapping.
std::vector<CourseMapRow> course_map_rows(const YamlValue& ingest_config);

// The course of the first row whose key occurs in `uid` (exact bytes); failing that, of the first
// row whose key occurs in `text` ignoring case and not touching an ASCII letter or digit on
// either side. Nothing when no row matches.
std::optional<std::string> match_course_map(std::span<const CourseMapRow> rows,
                                            std::string_view uid, std::string_view text);

}  // namespace brisol::courses
