/*
 * Turns the grade notes of a vault into one panel row per course. grades_panel reads the notes,
 * grade_record_of accepts or rejects each one, and the records are grouped under the course text
 * they carry. grade_rows then walks the sorted course list, takes the group whose key equals the
 * slug, and grade_row_of works out the percentage, letter and counts. Figures are rounded only
 * when stored in a row or entry, so the letter comes from the exact percentage.
 */
#include "console/grade_rows.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "courses/grades_state.hpp"
#include "planning/number_forms.hpp"
#include "text/unicode_text.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::console {

namespace {

namespace fs = std::filesystem;
using planning::round2;

struct LetterStep {
  double at_least;
  std::string_view letter;
};

// Must stay in descending order, because letter_grade returns the first step the percentage
// reaches. 92.996 misses 93 and stops at 90, giving "A−"; anything under 63 runs off the end and
// becomes "F".
constexpr std::array<LetterStep, 10> kLetters{{{93, "A"},
                                               {90, "A\u2212"},
                                               {87, "B+"},
                                               {83, "B"},
                                               {80, "B\u2212"},
                                               {77, "C+"},
                                               {73, "C"},
                                               {70, "C\u2212"},
                                               {67, "D+"},
                                               {63, "D"}}};

// Requiring a positive possible keeps the divisions by it in this file from dividing by zero.
bool has_points(const GradeRecord& r) { return r.score && r.possible && *r.possible > 0; }

bool is_pending(std::string_view status) {
  return status == "needs-grading" || status == "in-progress" || status == "not-submitted";
}

// Graded entries first, then entries with a due text before those without, due text, title.
bool grade_entry_order(const GradeEntry& a, const GradeEntry& b) {
  const bool ga = a.status == "graded";
  const bool gb = b.status == "graded";
  if (ga != gb) return ga;
  // Once this passes, both due texts are set or both are missing, so the next line may read b.due
  // after testing only a.due.
  if (a.due.has_value() != b.due.has_value()) return a.due.has_value();
  if (a.due && *a.due != *b.due) return *a.due < *b.due;
  return a.title < b.title;
}

GradeRow grade_row_of(const GradeCourse& course, const std::vector<GradeRecord>& records,
                      const std::optional<std::string>& fetched_at) {
  GradeRow row;
  row.course = course.slug;
  row.title = course.title;
  row.fetched_at = fetched_at;
  // These pointers lead into `records`, which must stay unchanged while they are used. The overall
  // column is missing from them and is looked up in `records` itself below.
  const auto counted = counted_grade_records(records);
  double earned = 0.0;
  double possible = 0.0;
  for (const GradeRecord* r : counted) {
    // Sums points rather than averaging percentages: 17 of 20 and 5 of 10 make 22 of 30, not the
    // mean of 85 and 50.
    if (r->status == "graded" && r->counts && has_points(*r)) {
      possible += *r->possible;
      earned += *r->score;
    }
  }
  std::optional<double> u;
  // The first graded overall record with points decides, in the order the notes were read. An
  // overall column that is ungraded or has no points falls through to the item totals.
  const auto overall = std::ranges::find_if(records, [](const GradeRecord& r) {
    return r.overall && r.status == "graded" && has_points(r);
  });
  if (overall != records.end()) {
    row.basis = "overall";
    u = *overall->score * 100.0 / *overall->possible;
  } else if (possible > 0) {
    row.basis = "points";
    u = earned * 100.0 / possible;
  } else {
    row.basis = "none";
  }
  if (u) {
    row.letter = letter_grade(*u);
    // One byte is enough: each letter starts with an ASCII character, and the multi-byte minus
    // sign comes after it.
    row.family = row.letter->substr(0, 1);
    row.pct = round2(*u);
  }
  row.earned = round2(earned);
  row.possible = round2(possible);
  // Counts here ignore points and the counts flag, so `graded` can exceed the number of items
  // behind the total.
  for (const GradeRecord* r : counted) {
    ++row.items;
    if (r->status == "graded") ++row.graded;
    if (is_pending(r->status)) ++row.pending;
    row.entries.push_back(r->entry);
  }
  std::ranges::stable_sort(row.entries, grade_entry_order);
  return row;
}

}  // namespace

std::string letter_grade(double pct) {
  for (const auto& step : kLetters) {
    if (pct >= step.at_least) return std::string(step.letter);
  }
  return "F";
}

bool grade_course_order(const GradeCourse& a, const GradeCourse& b) {
  const std::string la = unicode_lower(a.title);
  const std::string lb = unicode_lower(b.title);
  if (la != lb) return la < lb;
  if (a.title != b.title) return a.title < b.title;
  return a.slug < b.slug;
}

std::vector<const GradeRecord*> counted_grade_records(const std::vector<GradeRecord>& records) {
  std::vector<const GradeRecord*> out;
  for (const auto& r : records) {
    if (!r.overall && r.status != "removed") out.push_back(&r);
  }
  return out;
}

std::vector<GradeRow> grade_rows(const std::vector<GradeCourse>& courses,
                                 std::map<std::string, std::vector<GradeRecord>>& by_course,
                                 const std::optional<std::string>& fetched_at) {
  std::vector<GradeRow> rows;
  for (const auto& course : courses) {
    const auto it = by_course.find(course.slug);
    if (it == by_course.end()) continue;
    // Taking the group out of the map means a second course with the same slug finds nothing and
    // gets no row.
    const std::vector<GradeRecord> records = std::move(it->second);
    by_course.erase(it);
    const bool all_removed =
        std::ranges::all_of(records, [](const GradeRecord& r) { return r.status == "removed"; });
    // A course with only an overall record passes this test and gets a row with zero items.
    if (records.empty() || all_removed) continue;
    rows.push_back(grade_row_of(course, records, fetched_at));
  }
  return rows;
}

std::optional<std::pair<std::string, GradeRecord>> grade_record_of(const YamlValue& fm) {
  auto course = get_nonempty_field_text(fm, "course");
  if (!course) return std::nullopt;
  const YamlValue* status_value = get_field(fm, "status");
  if (status_value == nullptr || !status_value->is_string()) return std::nullopt;
  const auto status = courses::grade_status_from_name(status_value->as_string());
  if (!status) return std::nullopt;
  GradeRecord r;
  r.status = std::string(courses::grade_status_name(*status));
  const YamlValue* kind = get_field(fm, "kind");
  r.overall = kind != nullptr && kind->is_string() && kind->as_string() == "overall";
  const YamlValue* counts = get_field(fm, "counts");
  // Only a real boolean false excludes the item; a missing field or the quoted text 'false' still
  // counts.
  r.counts = counts == nullptr || !counts->is_bool() || counts->as_bool();
  r.score = courses::note_float_field(fm, "score");
  r.possible = courses::note_float_field(fm, "possible");
  GradeEntry& e = r.entry;
  e.title = get_text_or_empty(fm, "title");
  e.category = get_field_text(fm, "category");
  e.due = get_field_text(fm, "due");
  e.score = r.score;
  e.possible = r.possible;
  // Worked out whatever the status is: 17 of 20 gives 85, while a possible of 0 leaves the
  // percentage unset.
  if (has_points(r)) e.pct = round2(*r.score * 100.0 / *r.possible);
  e.status = r.status;
  e.counts = r.counts;
  return std::pair{std::move(*course), std::move(r)};
}

std::vector<GradeCourse> course_entries(const fs::path& vault) {
  std::vector<GradeCourse> out;
  for (const auto& path : vault::list_md_paths(vault / "courses")) {
    const auto note = vault::load_note_shared(path);
    if (!note) continue;
    GradeCourse c;
    c.slug =
        get_nonempty_field_text(note->frontmatter, "slug").value_or(vault::file_stem_text(path));
    // Needs the slug set just above, since that is the fallback title.
    c.title = get_nonempty_field_text(note->frontmatter, "title").value_or(c.slug);
    out.push_back(std::move(c));
  }
  std::ranges::stable_sort(out, grade_course_order);
  return out;
}

std::vector<GradeRow> grades_panel(const fs::path& vault) {
  // Keyed by the course text of the note, which must match a course slug exactly for the record to
  // be shown.
  std::map<std::string, std::vector<GradeRecord>> by_course;
  for (const auto& path : vault::list_md_paths(vault / "grades")) {
    const auto note = vault::load_note_shared(path);
    if (!note) continue;
    auto record = grade_record_of(note->frontmatter);
    if (record) by_course[record->first].push_back(std::move(record->second));
  }
  // With no usable grade record there can be no rows, so the course notes and the fetch time are
  // not read.
  if (by_course.empty()) return {};
  return grade_rows(course_entries(vault), by_course, courses::read_grades_fetched_at(vault));
}

}  // namespace brisol::console
