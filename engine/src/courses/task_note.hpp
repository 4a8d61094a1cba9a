// The one template of a new school task note, as every importer writes it (the coursework sources,
// the LMS feed, Gmail and forwarded mail): the frontmatter in its fixed order, the lines a source
// adds after `source_uid`, the enrichment line where the source puts it, and the body. The filler
// replaces every placeholder in one pass, so a value is written exactly as it stands.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace brisol::courses {

// A placeholder such as "{title}" and the text that replaces it.
using TemplateValue = std::pair<std::string_view, std::string>;

// The template with every placeholder replaced by its value in one pass over the template: a
// value is never scanned again, so a title holding "{body}" stays that text.
std::string fill_note_template(std::string_view note_template,
                               std::span<const TemplateValue> values);

// Where a new task note says whether it still waits for enrichment: not at all, before
// `created_by`, or last in its frontmatter.
enum class EnrichmentLine : std::uint8_t { None, BeforeCreatedBy, Last };

// What differs between the sources' notes beyond their values.
struct TaskNoteForm {
  bool past = false;  // archived as imported-past, else active
  EnrichmentLine enrichment = EnrichmentLine::None;
  bool needs_enrichment = false;  // the value of the enrichment line
  std::string source_lines;       // whole lines after `source_uid` (judgment ids and the like)
};

// The text of a new task note: `values` give `{title}`, `{course}`, `{due}`, `{effort_hours}`,
// `{effort_confidence}`, `{effort_source}`, `{importance}`, `{importance_reason}`, `{progress}`,
// `{created_by}`, `{uid}` (YAML literals) and `{body}`.
std::string task_note_text(const TaskNoteForm& form, std::span<const TemplateValue> values);

}  // namespace brisol::courses
