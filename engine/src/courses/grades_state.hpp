// The grades state file, state/grades.json (what the last applied grade capture was), and the
// small readers the grades command and the console read model share: the applied capture time,
// a numeric frontmatter field and the names of the grade statuses.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "text/yaml_value.hpp"

namespace brisol::courses {

// The status of a gradebook column, in lookup order.
enum class GradeStatus { Graded, NeedsGrading, InProgress, NotSubmitted, Exempt, Removed };

inline constexpr std::array<GradeStatus, 6> kGradeStatuses = {
    GradeStatus::Graded,       GradeStatus::NeedsGrading, GradeStatus::InProgress,
    GradeStatus::NotSubmitted, GradeStatus::Exempt,       GradeStatus::Removed};

// "graded", "needs-grading", "in-progress", "not-submitted", "exempt", "removed".
std::string_view grade_status_name(GradeStatus status);
// The status whose name is exactly `name`, tried in table order; nothing for any other text.
std::optional<GradeStatus> grade_status_from_name(std::string_view name);

// Per-course counts of the applied capture.
struct GradeCourseCounts {
  std::uint64_t failed = 0;   // courses the app reported with an error
  std::uint64_t matched = 0;  // courses matched to a course of the vault
  std::uint64_t skipped = 0;  // courses matched to none
  friend bool operator==(const GradeCourseCounts&, const GradeCourseCounts&) = default;
};

struct GradesState {
  GradeCourseCounts courses;
  std::string fetched_at;  // the bundle's, unchanged
  std::string host;        // the bundle's, unchanged
  friend bool operator==(const GradesState&, const GradesState&) = default;
};

// The file's text: canonical JSON and one line feed.
std::string grades_state_text(const GradesState& state);

// Replaces state/grades.json whole (through state/grades.json.tmp{pid} and a rename), creating
// state/ when missing. On failure the previous file is untouched and no temporary file is left.
std::expected<void, std::error_code> write_grades_state(const std::filesystem::path& vault,
                                                        const GradesState& state);

// The non-empty text fetched_at of state/grades.json; nothing when the file is missing,
// unreadable, not a JSON object or has no such text. Never fails.
std::optional<std::string> read_grades_fetched_at(const std::filesystem::path& vault);

// The field as a number: a YAML number, or a text that trimmed reads as one; nothing when the
// field is absent or holds anything else.
std::optional<double> note_float_field(const YamlValue& frontmatter, std::string_view key);

}  // namespace brisol::courses
