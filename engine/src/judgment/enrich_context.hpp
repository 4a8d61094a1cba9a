// What the vault says about the student's courses and priorities, gathered once per judge run
// and handed to every task judgment: the course map, the work slice, each course's grade weights
// and the student's own preferences. Every source is optional; a missing or broken file only
// empties its part.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "courses/course_match.hpp"

namespace brisol::judgment {

using courses::CourseMapRow;

// At most this many characters of a course's weights and of the preferences are kept.
inline constexpr std::size_t kContextTextLimit = 600;

struct EnrichContext {
  std::vector<CourseMapRow> course_map;  // file order
  std::string preferences;
  double slice_hours = 2.0;
  std::map<std::string, std::string> course_weights;  // course -> its "## Grade weights" text
};

// Reads config/ingest.yaml, config/planning.yaml, courses/*.md (in path order; a course named
// twice takes the later file's weights) and profile/preferences.md. Never fails.
EnrichContext build_enrich_context(const std::filesystem::path& vault);

// The text of a course note's "## Grade weights" section (up to the next heading), trimmed and
// cut to kContextTextLimit characters; empty without the section.
std::string grade_weights_text(std::string_view note_text);

// Whether the course is a key of the course weights or the course of a course-map row (exact).
bool is_known_course(const EnrichContext& context, std::string_view course);
// The course-weights keys in order, then each course-map course not yet listed, in row order.
std::vector<std::string> known_courses(const EnrichContext& context);

}  // namespace brisol::judgment
