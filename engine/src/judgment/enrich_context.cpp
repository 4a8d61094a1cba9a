/*
 * Gathers what a vault says about courses and preferences into one EnrichContext and answers
 * course lookups on it. build_enrich_context reads the two config files, then the course notes in
 * sorted path order, sending the text of each through grade_weights_text, and last the preferences
 * note; a note that does not read is passed over. is_known_course and known_courses both consult
 * the weight keys and the course-map rows, so a course counts when either source names it.
 */
#include "judgment/enrich_context.hpp"

#include <algorithm>

#include "text/column_text.hpp"
#include "text/text_forms.hpp"
#include "vault/config.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::judgment {

namespace fs = std::filesystem;

std::string grade_weights_text(std::string_view note_text) {
  std::vector<std::string_view> taken;
  bool open = false;
  std::size_t from = 0;
  // The test is <= so that a last line without a newline is still read: for "a\nb" (size 3) from
  // goes 0, 2, 4 and the loop ends.
  while (from <= note_text.size()) {
    std::size_t end = note_text.find('\n', from);
    if (end == std::string_view::npos) end = note_text.size();
    std::string_view piece = note_text.substr(from, end - from);
    while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    from = end + 1;
    if (!open) {
      open = trim_view(piece) == "## Grade weights";
      continue;
    }
    // Must come before the '#' test: a repeated heading is skipped and the section goes on, so the
    // bodies of both are joined.
    if (trim_view(piece) == "## Grade weights") continue;
    if (trim_start_view(piece).starts_with('#')) break;
    taken.push_back(piece);
  }
  std::string joined;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += taken[i];
  }
  return first_chars(trim_view(joined), kContextTextLimit);
}

EnrichContext build_enrich_context(const fs::path& vault) {
  EnrichContext context;
  context.course_map = courses::course_map_rows(vault::read_yaml_mapping(vault / "config/ingest.yaml"));
  context.slice_hours = vault::read_planning_config(vault / "config/planning.yaml").slice_hours;
  // Sorted path order, so that the later of two notes naming one course is the same on every
  // machine (listing order differs between file systems).
  for (const fs::path& path : vault::list_md_paths(vault / "courses")) {
    const std::string stem = path.stem().string();
    if (stem.empty()) continue;
    auto text = vault::read_note(path);
    if (!text) continue;
    std::string course = stem;
    if (auto note = vault::parse_note(*text)) {
      const YamlValue* slug = get_field(note->frontmatter, "slug");
      if (slug != nullptr && slug->is_string() && !slug->as_string().empty()) {
        course = slug->as_string();
      }
    }
    // Weights come from the raw text, so a note whose frontmatter does not parse still counts,
    // under its file stem. A note without the section stores an empty text, which is enough to
    // make its course known.
    context.course_weights[course] = grade_weights_text(*text);
  }
  if (auto text = vault::read_note(vault / "profile/preferences.md")) {
    context.preferences = first_chars(trim_view(*text), kContextTextLimit);
  }
  return context;
}

bool is_known_course(const EnrichContext& context, std::string_view course) {
  if (context.course_weights.contains(std::string(course))) return true;
  return std::ranges::any_of(context.course_map,
                             [&](const CourseMapRow& row) { return row.course == course; });
}

std::vector<std::string> known_courses(const EnrichContext& context) {
  std::vector<std::string> list;
  for (const auto& [course, weights] : context.course_weights) list.push_back(course);
  for (const CourseMapRow& row : context.course_map) {
    if (std::ranges::find(list, row.course) == list.end()) list.push_back(row.course);
  }
  return list;
}

}  // namespace brisol::judgment
