/*
 * Builds the text of a new task note by adding the values that depend on the form to the caller's
 * values and filling the template in a single pass. Optional lines are placeholders too, and an
 * empty value makes them vanish.
 */
#include "courses/task_note.hpp"

#include <fmt/format.h>

#include <vector>

namespace brisol::courses {

namespace {

// The optional placeholders have no line break after them: their values bring their own, so an
// empty one leaves no blank line in the frontmatter.
constexpr std::string_view kTaskNoteTemplate =
    "---\n"
    "title: {title}\n"
    "course: {course}\n"
    "domain: school\n"
    "due: {due}\n"
    "effort_hours: {effort_hours}\n"
    "effort_confidence: {effort_confidence}\n"
    "effort_source: {effort_source}\n"
    "importance: {importance}\n"
    "importance_reason: {importance_reason}\n"
    "status: {status}\n"
    "{archived_reason}"
    "progress: {progress}\n"
    "{enrichment_before_created_by}"
    "created_by: {created_by}\n"
    "source_uid: {uid}\n"
    "{source_lines}"
    "{enrichment_last}"
    "---\n"
    "\n"
    "{body}\n";

}  // namespace

std::string fill_note_template(std::string_view note_template,
                               std::span<const TemplateValue> values) {
  std::string out;
  out.reserve(note_template.size());
  // The scan moves over the template only. With "{title}" set to "Quiz {body}", the value is
  // copied whole and the position moves on by the 7 characters of "{title}". A brace that starts
  // no known placeholder is copied as it is.
  for (std::size_t i = 0; i < note_template.size();) {
    const TemplateValue* hit = nullptr;
    if (note_template[i] == '{') {
      for (const TemplateValue& v : values) {
        if (note_template.substr(i).starts_with(v.first)) {
          hit = &v;
          break;
        }
      }
    }
    if (hit != nullptr) {
      out += hit->second;
      i += hit->first.size();
    } else {
      out += note_template[i++];
    }
  }
  return out;
}

std::string task_note_text(const TaskNoteForm& form, std::span<const TemplateValue> values) {
  const std::string enrichment_line =
      fmt::format("needs_enrichment: {}\n", form.needs_enrichment ? "true" : "false");
  // The caller's values come first, and the first match wins in the filler.
  std::vector<TemplateValue> all(values.begin(), values.end());
  all.emplace_back("{status}", form.past ? "archived" : "active");
  all.emplace_back("{archived_reason}", form.past ? "archived_reason: imported-past\n" : "");
  all.emplace_back("{enrichment_before_created_by}",
                   form.enrichment == EnrichmentLine::BeforeCreatedBy ? enrichment_line : "");
  // Inserted unchanged, so each line in it must end with its own line break.
  all.emplace_back("{source_lines}", form.source_lines);
  all.emplace_back("{enrichment_last}",
                   form.enrichment == EnrichmentLine::Last ? enrichment_line : "");
  return fill_note_template(kTaskNoteTemplate, all);
}

}  // namespace brisol::courses
