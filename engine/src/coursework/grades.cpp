/*
 * Turns a captured gradebook bundle into one note per column under grades/ and keeps those notes
 * in step on later runs. A run reads and checks the bundle, takes the vault lock, refuses a
 * capture older than the applied one, then handles the courses one by one. Each course is matched
 * to a course note by its code, its columns are created or edited as notes, and then its notes
 * whose column is gone are marked removed. A shared outcome collects counts, failures and written
 * paths along the way; the printed lines, the recorded state and the log line are built from it at
 * the end.
 */
#include "coursework/grades.hpp"

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <set>

#include "courses/grades_state.hpp"
#include "coursework/grade_bundle.hpp"
#include "journal/journal_reader.hpp"
#include "notes/frontmatter_lines.hpp"
#include "notes/half_done.hpp"
#include "notes/journaled_write.hpp"
#include "notes/note_ops.hpp"
#include "notes/note_writer.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "runs/runner_log.hpp"
#include "text/canonical_json.hpp"
#include "text/dates.hpp"
#include "text/literals.hpp"
#include "text/text_forms.hpp"
#include "text/utf8.hpp"
#include "text/yaml_emit.hpp"
#include "text/zone_time.hpp"
#include "vault/config.hpp"
#include "vault/file_bytes.hpp"
#include "vault/ids.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::coursework {

namespace fs = std::filesystem;
using Fields = std::vector<std::pair<std::string, JsonValue>>;

// Failed and Unread share "io", so the label alone does not tell them apart. The switch has no
// default, which lets a compiler warn when a new kind is added without a label.
std::string_view write_error_label(const vault::WriteError& error) {
  switch (error.kind) {
    case vault::WriteErrorKind::NoReadableFrontmatter:
      return "no-frontmatter";
    case vault::WriteErrorKind::AppendLine:
      return "append";
    case vault::WriteErrorKind::ValueWithLineBreak:
      return "line-break";
    case vault::WriteErrorKind::Exists:
      return "exists";
    case vault::WriteErrorKind::Target:
      return "id";
    case vault::WriteErrorKind::Frontmatter:
      return "frontmatter";
    case vault::WriteErrorKind::Judgment:
      return "block-style";
    case vault::WriteErrorKind::Failed:
    case vault::WriteErrorKind::Unread:
      return "io";
    case vault::WriteErrorKind::Refused:
      return "actor";
    case vault::WriteErrorKind::ListNotOnOneLine:
      return "multi-line";
  }
  // Reached for a value that is none of the enumerators above; without it the function would run
  // off its end.
  return "io";
}

// A separator is written only after a kept character, which joins runs of them: in "CS 101--Lab"
// the blank gives one "-", the first "-" after 101 gives another, and the second finds a "-" at
// the end and adds nothing, so the result is "cs-101-lab".
std::string grade_slug(std::string_view text, std::string_view fallback) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char ch = decode_utf8_at(text, i);
    i += ch.size;
    // A byte that does not decode counts as U+FFFD, which is neither letter nor digit, so it acts
    // as a separator.
    const char32_t c = ch.valid ? ch.code : 0xFFFD;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (!out.empty() && out.back() != '-') {
      out += '-';  // a leading "-" is never written
    }
  }
  // Only ASCII has been written, so cutting by bytes cannot split a character. The cut comes
  // before the "-" trimming because it can itself leave a "-" at the end: 59 letters, "-" and "y"
  // are cut to 60 characters, then trimmed to 59.
  if (out.size() > 60) out.resize(60);
  while (!out.empty() && out.back() == '-') out.pop_back();
  // The fallback is returned as given, without being slugged or cut.
  return out.empty() ? std::string(fallback) : out;
}

namespace {
// Keeps the journaled flag beside the label, since outcome_lines needs it to say whether the next
// run finishes the change.
GradeWriteFailure grade_write_failure(const vault::WriteError& error) {
  return {std::string(write_error_label(error)), error.journaled()};
}
}  // namespace

std::string safe_label(std::string_view text, bool blanks, std::string_view fallback) {
  std::string out;
  // Counts the characters kept, not those read: dropped characters do not use up the limit of 40,
  // but kept blanks do, even those trimmed afterwards.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text.size() && kept < 40;) {
    const Utf8Char ch = decode_utf8_at(text, i);
    i += ch.size;
    const char32_t c = ch.valid ? ch.code : 0xFFFD;
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_' || (blanks && c == ' ');
    if (!ok) continue;
    out += static_cast<char>(c);
    ++kept;
  }
  // Trimming follows the cut, so the label can end up well under 40 characters. Once a non-blank
  // is found here, the search from the end must find one too.
  const auto first = out.find_first_not_of(' ');
  if (first == std::string::npos) return std::string(fallback);
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// The plural is the noun plus "s", so callers must pass a noun that forms it that way; for
// "changed item" the last word takes it.
std::string count_text(std::uint64_t n, std::string_view noun) {
  return n == 1 ? fmt::format("1 {}", noun) : fmt::format("{} {}s", n, noun);
}

namespace {

constexpr std::string_view kActor = "agent:brisol.grades";
constexpr std::string_view kRunner = "local";

// The member of an object, or null when the value is no object or lacks the key.
const JsonValue* member(const JsonValue* value, std::string_view key) {
  // Passing null through lets lookups be nested, as in member(member(&column, "score"),
  // "possible"), without a check at each level. The result points into the given value and lasts
  // no longer than it.
  if (!value || !value->is_object()) return nullptr;
  auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

// A number or other type is not converted. The empty result compares unequal to every string,
// which callers use to test text and type in one step.
std::optional<std::string> text_of(const JsonValue* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> nonempty_text_of(const JsonValue* value) {
  auto text = text_of(value);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// Each number is returned as a double, and one that is not finite becomes null.
JsonValue number_or_null(const JsonValue* value) {
  if (!value || !value->is_number()) return nullptr;
  const double number = value->get<double>();
  return std::isfinite(number) ? JsonValue(number) : JsonValue(nullptr);
}

bool is_true(const JsonValue* value) { return value && value->is_boolean() && value->get<bool>(); }

// The code is what a bundle's course is matched by; the slug goes into note paths and the notes'
// course field.
struct CourseEntry {
  std::string slug;
  std::string code;
};

// One entry per course note with a non-empty code, in path order.
std::vector<CourseEntry> course_table(const fs::path& vault) {
  std::vector<CourseEntry> table;
  for (const fs::path& path : vault::list_md_paths(vault / "courses")) {
    auto note = vault::load_note(path);
    if (!note) continue;
    auto code = get_nonempty_field_text(note->frontmatter, "code");
    if (!code) continue;
    auto slug = get_nonempty_field_text(note->frontmatter, "slug");
    // A course note without a slug is known by its file name without the extension.
    table.push_back({slug ? *slug : vault::file_stem_text(path), *code});
  }
  return table;
}

// The membership's own courseId is tried against the whole table before the nested ids, so the
// order of candidates outranks the order of the table. Codes must be equal to the letter, and of
// two notes with one code the first in path order wins. The result points into the table, which
// must not change while it is in use.
const CourseEntry* match_course(const JsonValue& membership,
                                const std::vector<CourseEntry>& table) {
  const JsonValue* course = member(&membership, "course");
  for (const JsonValue* candidate :
       {member(&membership, "courseId"), member(course, "courseId"), member(course, "id")}) {
    auto code = nonempty_text_of(candidate);
    if (!code) continue;
    for (const CourseEntry& entry : table) {
      if (entry.code == *code) return &entry;
    }
  }
  return nullptr;
}

// The grade's score: its own number, else the number of a Score or CompleteIncomplete display
// grade while the grade is not in another state than Graded.
JsonValue grade_score(const JsonValue* grade) {
  JsonValue score = number_or_null(member(grade, "score"));
  if (!score.is_null()) return score;
  const JsonValue* status = member(grade, "status");
  // A missing or null status lets the display grade count. Any other status must be the text
  // "Graded"; a status that is not text also ends here with null.
  if (status && !status->is_null() && text_of(status) != "Graded") return nullptr;
  const JsonValue* display = member(grade, "displayGrade");
  const auto scale = text_of(member(display, "scaleType"));
  if (scale != "Score" && scale != "CompleteIncomplete") return nullptr;
  return number_or_null(member(display, "score"));
}

// The order of the checks decides: exempt outranks a score, and a score outranks the status text,
// so a grade with a score of 8 and status "NeedsGrading" is Graded. The score must be the one
// grade_score gave for this same grade. A status with no case of its own counts as InProgress.
courses::GradeStatus grade_status(const JsonValue* grade, const JsonValue& score) {
  using courses::GradeStatus;
  if (!grade) return GradeStatus::NotSubmitted;
  if (is_true(member(grade, "exempt"))) return GradeStatus::Exempt;
  if (!score.is_null()) return GradeStatus::Graded;
  const auto status = text_of(member(grade, "status"));
  if (status == "NeedsGrading") return GradeStatus::NeedsGrading;
  if (status == "Graded") return GradeStatus::Graded;
  return GradeStatus::InProgress;
}

JsonValue category_title(const JsonValue& column, const std::vector<JsonValue>& categories) {
  auto id = text_of(member(&column, "gradebookCategoryId"));
  if (!id) return nullptr;
  // The first category with the id decides; if its title is not text, the result is null and no
  // later one is tried.
  for (const JsonValue& category : categories) {
    if (text_of(member(&category, "id")) != *id) continue;
    auto title = text_of(member(&category, "title"));
    return title ? JsonValue(flatten_lines(*title)) : JsonValue(nullptr);
  }
  return nullptr;
}

// The column's due time in the vault's zone, "%Y-%m-%dT%H:%M"; null when it does not read.
JsonValue due_text(const JsonValue& column, const date::time_zone* zone) {
  auto text = text_of(member(member(&column, "grading"), "due"));
  if (!text) return nullptr;
  auto instant = parse_rfc3339_instant(*text);
  if (!instant) return nullptr;
  // Seconds are cut off, not rounded, so a due time of 23:59:59 stays at 23:59 instead of moving
  // to the next day.
  const auto local = local_time_in(zone, date::floor<std::chrono::minutes>(*instant));
  return date::format("%Y-%m-%dT%H:%M", local);
}

// The fields kept in step, in their order; category only for a course that carries categories.
// Names and titles have their lines joined with one blank: the note writer refuses a value with a
// line break, so such a field would fail on every run.
Fields column_fields(const JsonValue& column, const JsonValue* grade, const BundleCourse& course,
                     const date::time_zone* zone) {
  // Worked out once and used for both the score and the status field, so the two cannot disagree.
  const JsonValue score = grade_score(grade);
  const JsonValue* counts = member(&column, "includeInCalculations");
  Fields fields;
  fields.emplace_back("title", flatten_lines(text_of(member(&column, "name")).value_or("")));
  // Requires a column whose id is text: the optional is dereferenced unchecked. The apply method
  // skips columns without one before it calls this.
  fields.emplace_back("source_uid", *text_of(member(&column, "id")));
  fields.emplace_back("kind", is_true(member(&column, "externalGrade")) ? "overall" : "item");
  fields.emplace_back("possible", number_or_null(member(member(&column, "score"), "possible")));
  fields.emplace_back("score", score);
  fields.emplace_back("status", courses::grade_status_name(grade_status(grade, score)));
  // A column counts unless the capture says false; a missing flag or one of another type is taken
  // as true.
  fields.emplace_back("counts", counts && counts->is_boolean() ? counts->get<bool>() : true);
  // Leaving the field out differs from giving it as null: write_changed_fields does not touch a
  // field that is not in the list, but a null would replace a category the note already has.
  if (course.categories)
    fields.emplace_back("category", category_title(column, *course.categories));
  fields.emplace_back("due", due_text(column, zone));
  return fields;
}

// A new grade note: id, type, title, course and source, then every other non-null field.
std::string grade_note_text(const std::string& rel_path, const std::string& course_slug,
                            const Fields& fields) {
  // The id is derived from the path, so creating a note at the same path again gives it the same
  // id.
  std::vector<std::pair<std::string, YamlOut>> entries = {
      {"id", YamlOut::str(vault::derived_note_id("grade", rel_path))},
      {"type", YamlOut::str("grade")},
      {"course", YamlOut::str(course_slug)},
      {"source", YamlOut::str("blackboard")},
  };
  for (const auto& [field, value] : fields) {
    if (field == "title" || !value.is_null()) {
      entries.emplace_back(field, json_scalar_to_yaml_out(value));
    }
  }
  // The closing "---" follows the emitted YAML directly, so that text has to end with its own line
  // break.
  return fmt::format("---\n{}---\n",
                     emit_yaml(YamlOut::map(build_yaml_mapping_pairs(entries)), false, true));
}

// Numbers are compared as doubles, so an integer 10 in the note and 10.0 from the bundle are equal
// and cause no write.
bool numbers_equal_or_same(const JsonValue& a, const JsonValue& b) {
  if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
  return json_equal(a, b);
}

// The changed count is of writes, not of distinct notes: two columns that share a path can add
// two. A course adds to one of matched, unmatched or failed.
struct RunOutcome {
  std::uint64_t matched = 0;
  std::uint64_t changed = 0;
  std::vector<std::string> unmatched;
  std::vector<std::pair<std::string, std::string>> failed;             // course key, error text
  std::vector<std::pair<std::string, GradeWriteFailure>> not_written;  // path, why
  std::vector<std::string> written;  // the notes written and journaled, in order

  // An unchanged note leaves no trace in the outcome, so a run that finds nothing new reports 0
  // changed items.
  void count(const std::string& rel_path,
             const std::expected<FieldWrite, GradeWriteFailure>& write) {
    if (!write) {
      not_written.emplace_back(rel_path, write.error());
    } else if (*write == FieldWrite::Changed) {
      ++changed;
      written.push_back(rel_path);
    }
  }
};

// Lives for one run, under the lock that run_grades holds. The vault is a reference and must
// outlive it. The outcome is a member so that run_grades can still read it after a course throws.
struct GradesRun {
  const fs::path& vault;
  vault::WriteCtx ctx;
  journal::Journal journal;
  const date::time_zone* zone;
  std::vector<CourseEntry> table;
  RunOutcome outcome;

  void apply(const BundleCourse& course) {
    // A course captured with an error must not reach mark_removed: its column list may be empty,
    // and an empty seen set would mark all of the course's blackboard notes as removed.
    if (course.error) {
      // The error text ends up in a printed line and in the log, so it is cut to a short label
      // there; blanks stay so it reads as words.
      outcome.failed.emplace_back(course_key(course.membership),
                                  safe_label(*course.error, true, "error"));
      return;
    }
    const CourseEntry* entry = match_course(course.membership, table);
    if (!entry) {
      outcome.unmatched.push_back(course_key(course.membership));
      return;
    }
    ++outcome.matched;
    // Holds the raw ids, not their slugs, because mark_removed compares them with source_uid.
    std::set<std::string> seen;
    for (const JsonValue& column : course.columns) {
      auto id = nonempty_text_of(member(&column, "id"));
      if (!id) continue;
      // Recorded before the note is written, so a column whose write fails is still seen and its
      // note is not marked removed.
      seen.insert(*id);
      const JsonValue* grade = nullptr;
      for (const JsonValue& candidate : course.grades) {
        // The first grade for the column is taken. With none the pointer stays null, and the note
        // gets the status for work not submitted.
        if (text_of(member(&candidate, "columnId")) == *id) {
          grade = &candidate;
          break;
        }
      }
      const Fields fields = column_fields(column, grade, course, zone);
      // For the slug "cs-101" and the id "_900_1" this gives "grades/cs-101-900-1.md". Ids that
      // differ only in their separators give the same path; the later column then edits the note
      // the earlier one made.
      const std::string rel = fmt::format("grades/{}-{}.md", grade_slug(entry->slug, "course"),
                                          grade_slug(*id, "item"));
      // Only a path reported as absent is created. Any other answer goes to the field edit, which
      // reports a note it cannot read and does not write a new one over it.
      if (!vault::path_presence(vault / platform::path_from_utf8(rel)).is_absent()) {
        outcome.count(rel, write_changed_fields(vault, rel, fields, ctx, journal));
        continue;
      }
      auto created =
          notes::create_note(vault, rel, grade_note_text(rel, entry->slug, fields), ctx, journal);
      if (created) {
        ++outcome.changed;
        outcome.written.push_back(rel);
      } else {
        outcome.not_written.emplace_back(rel, grade_write_failure(created.error()));
      }
    }
    // Runs after the loop because the set must hold all of the course's ids; before that, notes of
    // columns still to come would look gone.
    mark_removed(entry->slug, seen);
  }

  // Notes of this course's columns that the capture no longer lists.
  void mark_removed(const std::string& slug, const std::set<std::string>& seen) {
    // Only the status changes, so the last score and title stay in the note. If the column comes
    // back, its fields are compared again and the status is replaced.
    const Fields removed = {{"status", "removed"}};
    for (const fs::path& path : vault::list_md_paths(vault / "grades")) {
      auto note = vault::load_note(path);
      if (!note) continue;
      const YamlValue& fm = note->frontmatter;
      // The course field is compared with the slug as it stands, which is how new notes store it,
      // not with the slugged form in the path. Notes from another source are left alone.
      if (get_field_text(fm, "course") != slug || get_field_text(fm, "source") != "blackboard" ||
          get_field_text(fm, "status") == "removed") {
        continue;
      }
      auto uid = get_nonempty_field_text(fm, "source_uid");
      // A note without a source_uid cannot be tied to a column, so it is never taken for a removed
      // one.
      if (!uid || seen.contains(*uid)) continue;
      const std::string rel = vault::vault_rel_path(vault, path);
      outcome.count(rel, write_changed_fields(vault, rel, removed, ctx, journal));
    }
  }
};

// The summary line comes first, even for an empty run; then courses not matched, courses failed
// and notes not written. The log entry is these same lines joined by "; ".
std::vector<std::string> outcome_lines(const RunOutcome& outcome) {
  std::vector<std::string> lines;
  lines.push_back(fmt::format("grades: {}, {}", count_text(outcome.matched, "course"),
                              count_text(outcome.changed, "changed item")));
  for (const auto& key : outcome.unmatched) {
    lines.push_back(fmt::format("grades: {} not matched", key));
  }
  for (const auto& [key, error] : outcome.failed) {
    lines.push_back(fmt::format("grades: {} failed ({})", key, error));
  }
  for (const auto& [path, why] : outcome.not_written) {
    // A change whose record reached the journal is not lost: the next run finishes it.
    lines.push_back(fmt::format("grades: {} not written ({}){}", path, why.label,
                                why.journaled ? "; journaled; the next run finishes it" : ""));
  }
  return lines;
}

// The run's line in the runner log; its failure never changes the run's outcome.
void log_run(const fs::path& vault, std::string_view result, std::string_view summary) {
  (void)runs::append_runner_log(vault, kRunner, result, summary);
}

std::vector<std::string> one_line_result(const fs::path& vault, std::string line,
                                         std::string_view result) {
  // Logged before the line is moved into the result, since it may be empty afterwards.
  log_run(vault, result, line);
  return {std::move(line)};
}

// Logs the message as FAIL and returns the same text as the error, so the log and standard error
// agree.
std::unexpected<std::string> failure(const fs::path& vault, std::string message) {
  log_run(vault, "FAIL", message);
  return std::unexpected(std::move(message));
}

// Whether an applied capture (not in the future) is newer than the bundle's.
bool newer_capture_applied(const fs::path& vault, const Bundle& bundle) {
  // With 12:00:00 applied, a bundle of 11:59:59 is refused, but one of 12:00:00 goes through, so
  // the same capture can be applied again to finish what failed. If either time is missing or does
  // not parse, nothing is refused.
  const auto applied_text = courses::read_grades_fetched_at(vault);
  if (!applied_text) return false;
  const auto applied = parse_rfc3339_instant(*applied_text);
  const auto incoming = parse_rfc3339_instant(bundle.fetched_at);
  if (!applied || !incoming) return false;
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(platform::now());
  // An applied time in the future is ignored; otherwise one capture made with a wrong clock would
  // block later bundles until that time had passed.
  return *applied <= now && *incoming < *applied;
}

}  // namespace

// Prefers the nested courseId, unlike match_course, which tries the membership's own first. The
// first non-empty candidate settles it: "@@" has no character to keep and gives "course" without a
// look at the next one.
std::string course_key(const JsonValue& membership) {
  const JsonValue* course = member(&membership, "course");
  for (const JsonValue* candidate :
       {member(course, "courseId"), member(&membership, "courseId"), member(course, "id")}) {
    if (auto text = nonempty_text_of(candidate)) return safe_label(*text, false, "course");
  }
  return "course";
}

// Compares each field with the note, asks the journal who set those that differ, and hands the
// rest to one edit. Every return with an error before that edit leaves the note as it was, even if
// some fields were already found to need a change.
std::expected<FieldWrite, GradeWriteFailure> write_changed_fields(const fs::path& vault,
                                                                  std::string_view rel_path,
                                                                  const Fields& fields,
                                                                  const vault::WriteCtx& ctx,
                                                                  journal::Journal& journal) {
  const fs::path path = vault / platform::path_from_utf8(rel_path);
  auto text = vault::read_note(path);
  // A note that could not be read just now says nothing of its frontmatter.
  if (!text && vault::note_read_failure(path, text.error())) {
    return std::unexpected(GradeWriteFailure{"io", false});
  }
  std::optional<Note> note;
  if (text && text->starts_with("---")) {
    if (auto parsed = vault::parse_note(*text)) note = std::move(*parsed);
  }
  if (!note) return std::unexpected(GradeWriteFailure{"no-frontmatter", false});
  const YamlValue& fm = note->frontmatter;
  // A note without an id is named by the id the id repair gives it.
  const std::string id = get_nonempty_field_text(fm, "id").value_or(
      vault::derived_id_of_note(vault::note_id_prefix(rel_path, fm), rel_path, fm, note->body));
  std::vector<notes::FieldPair> pairs;
  for (const auto& [field, value] : fields) {
    const YamlValue* current = get_field(fm, field);
    // An absent field equals null, so a null is not written just to add the key. A null does
    // replace a value that is there, for example a score withdrawn from the gradebook.
    if (numbers_equal_or_same(current ? yaml_to_json_value(*current) : JsonValue(nullptr), value)) {
      continue;
    }
    const auto origin = journal::find_human_field_origin(journal, id, field);
    // The file not read may hold the student's own value: the note waits for a whole read.
    if (!origin) return std::unexpected(GradeWriteFailure{"io", false});
    if (*origin) continue;  // the student's own value
    pairs.push_back({field, json_literal_text(value)});
  }
  if (pairs.empty()) return FieldWrite::Unchanged;
  auto set = notes::set_note_fields(vault, rel_path, pairs, ctx, journal);
  if (!set) return std::unexpected(grade_write_failure(set.error()));
  // The edit can report that it changed nothing; such a note is not counted as written.
  return set->changed.empty() ? FieldWrite::Unchanged : FieldWrite::Changed;
}

std::expected<std::vector<std::string>, std::string> run_grades(
    const fs::path& vault, const fs::path& input, std::string_view via,
    const std::optional<std::string>& run_id) {
  // The bundle is read and checked before the lock, so a bad one fails even on a busy vault.
  auto bytes = vault::read_file_bytes(input);
  if (!bytes) {
    return failure(vault, fmt::format("brisol-engine: --input {} could not be read ({})",
                                      vault::path_display_text(input), bytes.error().message()));
  }
  auto bundle = read_grade_bundle(*bytes);
  if (!bundle) {
    return failure(
        vault, fmt::format("brisol-engine: --input is not a capture bundle ({}, line {}, "
                           "column {})",
                           bundle_error_category_word(bundle.error().category), bundle.error().line,
                           bundle.error().column));
  }
  // Only schema 1 is applied; a bundle that parses but carries another number ends here, before
  // anything but the log is written.
  if (bundle->schema != 1) {
    return failure(vault, fmt::format("brisol-engine: --input is not a capture bundle (schema {})",
                                      bundle->schema));
  }

  // Held in a named local so that it lasts until the function returns, through the note writes,
  // the state and the final log line.
  const vault::VaultLock lock = vault::lock_vault(vault);
  // A busy vault is an expected case and logged as ok, while a lock that fails for another reason
  // is a WARN. Both return lines and not an error.
  if (lock.is_busy()) {
    return one_line_result(
        vault, "grades (skipped: the vault is busy with a sync or another grades run)", "ok");
  }
  if (!lock.is_locked()) {
    return one_line_result(
        vault, fmt::format("grades (skipped: the vault could not be locked ({}))", lock.error()),
        "WARN");
  }
  // Checked under the lock, so another grades run cannot apply a newer capture between this check
  // and the writes.
  if (newer_capture_applied(vault, *bundle)) {
    return one_line_result(vault, "grades (skipped: a newer capture is already applied)", "ok");
  }

  vault::WriteCtx ctx = vault::new_write_ctx(std::string(kActor), std::string(via));
  ctx.run_id = run_id;
  // The values follow the order in which the struct declares its members; the last one is the
  // empty outcome. The context is moved in, so it must be complete by now.
  GradesRun run{vault,
                std::move(ctx),
                journal::journal_open(vault),
                vault::vault_time_zone(vault),
                course_table(vault),
                {}};
  // A failure that stops the run midway (a folder that cannot be listed) says how far it got.
  try {
    for (const BundleCourse& course : bundle->courses) run.apply(course);
  } catch (const std::exception& e) {
    // Returns before the state is written, so the earlier applied time stands and the same bundle
    // can be run again.
    return failure(vault, fmt::format("brisol-engine: {}; {}", e.what(),
                                      notes::half_done_text(run.outcome.written)));
  }

  RunOutcome& outcome = run.outcome;
  // Recorded even when courses failed or notes were not written. The same bundle can still be run
  // again, since an equal time is not refused.
  const courses::GradesState state{.courses = {.failed = outcome.failed.size(),
                                               .matched = outcome.matched,
                                               .skipped = outcome.unmatched.size()},
                                   .fetched_at = bundle->fetched_at,
                                   .host = bundle->host};
  // A failed state write is listed like a note not written, which also turns the log result into
  // WARN; the notes already written stay.
  if (!courses::write_grades_state(vault, state)) {
    outcome.not_written.emplace_back("state/grades.json", GradeWriteFailure{"io", false});
  }
  std::vector<std::string> lines = outcome_lines(outcome);
  // Unmatched courses alone do not make a warning; they are listed in the lines and the result
  // stays ok.
  const bool warn = !outcome.failed.empty() || !outcome.not_written.empty();
  log_run(vault, warn ? "WARN" : "ok", fmt::format("{}", fmt::join(lines, "; ")));
  return lines;
}

}  // namespace brisol::coursework
