#include "courses/task_note.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brisol::courses {
namespace {

TEST(TaskNote, TheFillerNeverScansAValueAgain) {
  const TemplateValue values[] = {{"{a}", "{b}"}, {"{b}", "B"}};
  EXPECT_EQ(fill_note_template("{a}-{b}-{c}-{", values), "{b}-B-{c}-{");
}

// The one template of task notes, in each of the forms its writers make: the coursework sources'
// archived notes say before `created_by` that they need no enrichment and their active notes say
// nothing; the LMS feed's notes say it last; Gmail's and forwarded mail's notes add their lines
// after `source_uid` and say last that they need none.
TEST(TaskNote, EveryFormOfANewTaskNote) {
  const TemplateValue values[] = {
      {"{title}", "\"T {body}\""},
      {"{course}", "null"},
      {"{due}", "2025-03-01"},
      {"{effort_hours}", "1.0"},
      {"{effort_confidence}", "low"},
      {"{effort_source}", "inferred"},
      {"{importance}", "3"},
      {"{importance_reason}", "\"r\""},
      {"{progress}", "0"},
      {"{created_by}", "src"},
      {"{uid}", "\"u\""},
      {"{body}", "B {title}"},
  };
  const std::string head =
      "---\ntitle: \"T {body}\"\ncourse: null\ndomain: school\ndue: 2025-03-01\n"
      "effort_hours: 1.0\neffort_confidence: low\neffort_source: inferred\nimportance: 3\n"
      "importance_reason: \"r\"\n";
  const std::string tail = "---\n\nB {title}\n";
  const std::string judgment = "judgment_id: j\njudgment_kind: email\n";
  const std::string as_of = "mail_asof: {\"due\": \"2025-03-01T09:00:00Z\"}\n";
  struct Case {
    std::string_view writer;
    TaskNoteForm form;
    std::string middle;
  } cases[] = {
      {"coursework, active",
       {.needs_enrichment = true},
       "status: active\nprogress: 0\ncreated_by: src\nsource_uid: \"u\"\n"},
      {"coursework, past",
       {.past = true, .enrichment = EnrichmentLine::BeforeCreatedBy},
       "status: archived\narchived_reason: imported-past\nprogress: 0\nneeds_enrichment: false\n"
       "created_by: src\nsource_uid: \"u\"\n"},
      {"LMS feed, active",
       {.enrichment = EnrichmentLine::Last, .needs_enrichment = true},
       "status: active\nprogress: 0\ncreated_by: src\nsource_uid: \"u\"\nneeds_enrichment: true\n"},
      {"LMS feed, past",
       {.past = true, .enrichment = EnrichmentLine::Last},
       "status: archived\narchived_reason: imported-past\nprogress: 0\ncreated_by: src\n"
       "source_uid: \"u\"\nneeds_enrichment: false\n"},
      {"Gmail",
       {.enrichment = EnrichmentLine::Last, .source_lines = judgment},
       "status: active\nprogress: 0\ncreated_by: src\nsource_uid: \"u\"\n" + judgment +
           "needs_enrichment: false\n"},
      {"forwarded mail, past",
       {.past = true, .enrichment = EnrichmentLine::Last, .source_lines = judgment + as_of},
       "status: archived\narchived_reason: imported-past\nprogress: 0\ncreated_by: src\n"
       "source_uid: \"u\"\n" +
           judgment + as_of + "needs_enrichment: false\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(task_note_text(c.form, values), head + c.middle + tail) << c.writer;
  }
}

}  // namespace
}  // namespace brisol::courses
