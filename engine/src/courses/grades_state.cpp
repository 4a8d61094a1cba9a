/*
 * Turns grade statuses into names and back, and writes and reads the state file grades.json.
 * Writing goes from the state through a JSON value to text and then to an atomic file write;
 * reading picks out only the fetch time. A separate helper reads a number from a note's
 * frontmatter.
 */
#include "courses/grades_state.hpp"

#include "text/canonical_json.hpp"
#include "text/enum_texts.hpp"
#include "text/json_value.hpp"
#include "vault/file_bytes.hpp"
#include "vault/note.hpp"
#include "vault/state_file.hpp"

namespace brisol::courses {

namespace {

// One table serves both directions, so the name given for a status is the name that parses back to
// it.
constexpr EnumTexts<GradeStatus, 6> kStatusNames = {{{GradeStatus::Graded, "graded"},
                                                     {GradeStatus::NeedsGrading, "needs-grading"},
                                                     {GradeStatus::InProgress, "in-progress"},
                                                     {GradeStatus::NotSubmitted, "not-submitted"},
                                                     {GradeStatus::Exempt, "exempt"},
                                                     {GradeStatus::Removed, "removed"}}};

}  // namespace

std::string_view grade_status_name(GradeStatus status) {
  return text_of(kStatusNames, status, "graded");
}

std::optional<GradeStatus> grade_status_from_name(std::string_view name) {
  return parse_with(kStatusNames, name);
}

// Builds the complete file text without touching the disk; the three course fields are nested
// under one courses object.
std::string grades_state_text(const GradesState& state) {
  JsonValue courses = JsonValue::object();
  courses["failed"] = state.courses.failed;
  courses["matched"] = state.courses.matched;
  courses["skipped"] = state.courses.skipped;
  JsonValue value = JsonValue::object();
  value["courses"] = std::move(courses);
  value["fetched_at"] = state.fetched_at;
  value["host"] = state.host;
  return canonical_json(value) + "\n";
}

std::expected<void, std::error_code> write_grades_state(const std::filesystem::path& vault,
                                                        const GradesState& state) {
  return vault::write_state_file_atomic(vault, "grades.json", grades_state_text(state));
}

// A missing or unreadable file, text that is not JSON, and an absent or empty fetched_at all give
// nothing, so the caller cannot tell them apart.
std::optional<std::string> read_grades_fetched_at(const std::filesystem::path& vault) {
  auto bytes = vault::read_file_bytes(vault / "state" / "grades.json");
  if (!bytes) return std::nullopt;
  auto value = parse_json(*bytes);
  if (!value) return std::nullopt;
  auto fetched_at = json_get_string(*value, "fetched_at");
  if (!fetched_at || fetched_at->empty()) return std::nullopt;
  return fetched_at;
}

std::optional<double> note_float_field(const YamlValue& frontmatter, std::string_view key) {
  return value_as_float(get_field(frontmatter, key));
}

}  // namespace brisol::courses
