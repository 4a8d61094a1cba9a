/*
 * Runs one judging pass over the flagged task notes, giving each task it takes at most two note
 * writes. select_flagged_tasks picks the candidates; the context and the journal are then set up
 * once and shared by all items. For each item a seed of locally known values goes through decide,
 * write_list and set_note_fields, and the result becomes a line of output. The flag is lowered in
 * a second write after the judged fields, so a run that stops between the two leaves the task
 * selected. The limit and the elapsed time bound how many tasks are taken, and the remainder is
 * only counted.
 */
#include "judgment/enrich_pass.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <limits>

#include "journal/journal.hpp"
#include "journal/journal_reader.hpp"
#include "judgment/judgment_log.hpp"
#include "notes/note_writer.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "text/dates.hpp"
#include "text/literals.hpp"
#include "text/number_text.hpp"
#include "text/orders.hpp"
#include "text/text_forms.hpp"
#include "text/utf8.hpp"
#include "vault/actors.hpp"
#include "vault/ids.hpp"
#include "vault/note.hpp"
#include "vault/vault.hpp"

namespace brisol::judgment {

namespace fs = std::filesystem;

namespace {

// The text without surrounding Unicode whitespace and U+001C..U+001F.
std::string trim_split_space(std::string_view text) {
  // Starting with begin at the end and end at 0 makes a text of nothing but whitespace come out
  // empty. An invalid byte counts as text and is kept. For " ab " begin becomes 1 and end 3, which
  // gives "ab".
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = decode_utf8_at(text, at);
    if (!c.valid || !is_split_space(c.code)) {
      begin = std::min(begin, at);
      end = at + c.size;
    }
    at += c.size;
  }
  return begin >= end ? std::string() : std::string(text.substr(begin, end - begin));
}

struct Selection {
  std::vector<std::string> skipped;  // the "skipped ..." messages, in order
  std::vector<EnrichTask> tasks;
};

// Notes that do not parse or are not flagged drop out silently; a flagged note that cannot be
// judged leaves a message, so the caller can report why it was passed over.
Selection select_flagged_tasks(const fs::path& vault) {
  Selection selection;
  for (const fs::path& path : vault::list_note_paths(vault / "tasks")) {
    auto text = vault::read_note(path);
    if (!text) {
      // A note that did not read may be flagged: it is named, and judged once it reads again.
      if (auto reason = vault::note_read_failure(path, text.error())) {
        selection.skipped.push_back(fmt::format("{}: it could not be read ({}), so it waits",
                                                vault::file_name_text(path), *reason));
      }
      continue;
    }
    auto note = vault::parse_note(*text);
    if (!note) continue;
    const YamlValue& fm = note->frontmatter;
    const YamlValue* flag = get_field(fm, "needs_enrichment");
    // Only a YAML boolean true selects a note; the quoted string 'true' does not.
    if (flag == nullptr || !flag->is_bool() || !flag->as_bool()) continue;
    const std::string name = path.filename().string();
    const auto id = get_field_text(fm, "id");
    // The id is checked before the title, so a note lacking both is reported once, for its id.
    if (!id || !vault::is_note_id(*id)) {
      selection.skipped.push_back(fmt::format("{}: no id, so judge-once cannot protect it", name));
      continue;
    }
    const std::string title = get_text_or_empty(fm, "title");
    if (trim_view(title).empty()) {
      selection.skipped.push_back(
          fmt::format("{}: no title, so there is nothing to judge from", name));
      continue;
    }
    EnrichTask task;
    task.id = *id;
    task.path = vault::vault_rel_path(vault, path);
    task.title = title;
    task.body = trim_split_space(note->body);
    task.source_uid = get_text_or_empty(fm, "source_uid");
    task.created_by = get_text_or_empty(fm, "created_by");
    task.effort_source = get_text_or_empty(fm, "effort_source");
    task.course = get_field_text(fm, "course");
    if (const YamlValue* due = get_field(fm, "due"); due != nullptr && !due->is_null()) {
      task.due = normalize_timestamp_text(*due);
    }
    // The dereference below relies on this is_number test. An effort kept as text leaves
    // effort_hours unset.
    if (const YamlValue* effort = get_field(fm, "effort_hours");
        effort != nullptr && effort->is_number()) {
      task.effort_hours = *coerce_float_value(*effort);
    }
    selection.tasks.push_back(std::move(task));
  }
  return selection;
}

// The decision on one item and the record its writes and log line are made from.
struct Decision {
  JudgmentOutcome outcome = JudgmentOutcome::kServiceUnavailable;
  TaskJudgment record;
  std::string reason;  // low confidence only
  std::optional<LowConfidenceCause> cause;
};

// The record is the seed, not the judgment, so nothing the model said is written, while a course
// or vendor effort already in the seed still can be.
Decision low_confidence(const TaskJudgment& seed, std::string reason, LowConfidenceCause cause) {
  return {JudgmentOutcome::kLowConfidence, seed, std::move(reason), cause};
}

// Calls the service at most once and sorts the result into answered, low confidence or
// unavailable. Each path except the answered one hands back the plain seed as its record.
Decision decide(const JudgeBackend& backend, const EnrichTask& task, const EnrichContext& context,
                const TaskJudgment& seed) {
  if (backend.service == nullptr) return {JudgmentOutcome::kServiceUnavailable, seed, {}, {}};
  auto judged = backend.service->judge(task, context, seed);
  if (!judged) {
    const JudgeCallError& error = judged.error();
    switch (error.kind) {
      case JudgeCallError::Kind::kCapped:
        return low_confidence(seed, cloud::fmt_judge_call_error(error),
                              LowConfidenceCause::kCapped);
      // Running out of credit is reported like having no service at all, with neither a reason nor
      // a cause, and not as low confidence.
      case JudgeCallError::Kind::kOutOfCredit:
        return {JudgmentOutcome::kServiceUnavailable, seed, {}, {}};
      case JudgeCallError::Kind::kFailed:
        break;
    }
    return low_confidence(seed, error.text, LowConfidenceCause::kModelFailed);
  }
  TaskJudgment j = std::move(*judged);
  // The floor itself passes: 0.6 is accepted, 0.59 is turned down with "confidence 0.59 below
  // 0.60".
  if (j.confidence < kConfidenceFloor) {
    return low_confidence(
        seed, fmt::format("confidence {:.2f} below {:.2f}", j.confidence, kConfidenceFloor),
        LowConfidenceCause::kBelowFloor);
  }
  // A course found in neither context source is dropped and the rest of the judgment stands. This
  // has to precede the merge, or the unknown course would be written and would count as filling a
  // gap.
  if (j.course && !is_known_course(context, *j.course)) j.course.reset();
  TaskJudgment merged = merge_judgments(seed, j);
  // Completeness is tested on the merged record, so a vendor effort in the seed makes up for one
  // the model left out. A missing course does not make the answer incomplete.
  if (merged.effort_hours && merged.importance && merged.importance_reason) {
    return {JudgmentOutcome::kAnswered, std::move(merged), {}, {}};
  }
  return low_confidence(seed, "the model left a required field empty",
                        LowConfidenceCause::kIncomplete);
}

// Turns the record into field and literal pairs, leaving out whatever is unset. The list is empty
// when the record has no course, effort, importance or reason, and the caller then writes nothing.
std::vector<notes::FieldPair> write_list(const Decision& decision) {
  const TaskJudgment& r = decision.record;
  std::vector<notes::FieldPair> pairs;
  if (r.course) pairs.push_back({"course", string_literal(*r.course)});
  if (r.effort_hours) {
    pairs.push_back({"effort_hours", float_number_text(*r.effort_hours)});
    // The tier belongs to the whole record, not to the effort alone: a merged record of tier 3
    // marks its effort low even where the hours came from the seed.
    if (r.tier == 3) pairs.push_back({"effort_confidence", string_literal("low")});
  }
  if (r.importance) pairs.push_back({"importance", int_number_text(*r.importance)});
  if (r.importance_reason) {
    pairs.push_back({"importance_reason", string_literal(*r.importance_reason)});
  }
  return pairs;
}

// The flag goes down, in a write of its own after the judged fields, only for an answered item
// none of whose fields waits for a journal read whole.
const notes::FieldPair& enriched_flag() {
  // Static because the caller builds a one-element span over the returned reference, which needs
  // an object that outlives the call.
  static const notes::FieldPair kEnriched{"needs_enrichment", "false"};
  return kEnriched;
}

std::int64_t whole_milliseconds(std::chrono::nanoseconds elapsed) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  // Splitting off whole seconds keeps the multiplication checkable: 1.5 s gives 1 * 1000 + 500.
  // The bound leaves room for a remainder of up to 999, and anything above it becomes the largest
  // value instead of overflowing.
  const auto seconds = duration_cast<std::chrono::seconds>(elapsed);
  const auto rest = elapsed - seconds;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  if (seconds.count() > (kMax - 999) / 1000) return kMax;
  return seconds.count() * 1000 + duration_cast<milliseconds>(rest).count();
}

YamlValue stamp_inputs(const EnrichTask& task, const TaskJudgment& record) {
  YamlMapping inputs = {{YamlValue::string("source_uid"), YamlValue::string(task.source_uid)},
                        {YamlValue::string("title_seen"), YamlValue::string(task.title)}};
  // The kind is recorded only together with an id, so a record made from the seed alone carries
  // just the source uid and the title that was judged.
  if (record.judgment_id) {
    inputs.emplace_back(YamlValue::string("judgment_id"), YamlValue::string(*record.judgment_id));
    inputs.emplace_back(YamlValue::string("judgment_kind"), YamlValue::string("task"));
  }
  return YamlValue::mapping(std::move(inputs));
}

bool held_text_order(const std::string& a, const std::string& b) { return compare_text(a, b) < 0; }

// The item's line after a successful write: outcome, changed fields, proposal and held fields.
std::string written_line(const EnrichTask& task, const Decision& decision,
                         const notes::SetOutcome& written, bool& proposed) {
  std::vector<std::string> names;
  for (const notes::FieldPair& pair : written.changed) {
    // This pass puts no "judgment" field in its own pairs, so one among the changed fields is left
    // out of the names shown.
    if (pair.field != "judgment") names.push_back(pair.field);
  }
  std::string line = fmt::format("{} {} [{}]", task.path, judgment_outcome_name(decision.outcome),
                                 fmt::join(names, " "));
  if (written.proposal) {
    // Only ever set to true here; the caller has to start it at false for each item.
    proposed = true;
    line += fmt::format(" \u2014 proposed instead ({})",
                        vault::file_name_text(platform::path_from_utf8(*written.proposal)));
  }
  if (!written.held.empty()) {
    std::vector<std::string> held;
    for (const auto& [field, reason] : written.held) held.push_back(field + ": " + reason);
    std::stable_sort(held.begin(), held.end(), held_text_order);
    line += fmt::format(" [{}]", fmt::join(held, "; "));
  }
  return line;
}

}  // namespace

TaskJudgment merge_judgments(const TaskJudgment& seed, const TaskJudgment& judged) {
  TaskJudgment merged;
  merged.effort_hours = seed.effort_hours ? seed.effort_hours : judged.effort_hours;
  merged.importance = seed.importance ? seed.importance : judged.importance;
  merged.course = seed.course ? seed.course : judged.course;
  merged.importance_reason =
      seed.importance_reason ? seed.importance_reason : judged.importance_reason;
  // The id is taken even when no judged field is, so the record still points at the judgment that
  // was asked for.
  merged.judgment_id = judged.judgment_id;
  // Only the four fields count as gaps, not the id. A seed with just a course, at confidence 1.0
  // and tier 1, merged with a full judgment at 0.7 and tier 3 gives 0.7 and 3; a seed that has all
  // four keeps 1.0 and 1.
  const bool filled = (!seed.course && judged.course) ||
                      (!seed.effort_hours && judged.effort_hours) ||
                      (!seed.importance && judged.importance) ||
                      (!seed.importance_reason && judged.importance_reason);
  merged.confidence = filled ? judged.confidence : seed.confidence;
  merged.tier = filled ? std::max(seed.tier, judged.tier) : seed.tier;
  return merged;
}

PassResult enrich_flagged_tasks(const fs::path& vault, const EnrichOptions& options,
                                const JudgeBackend& backend) {
  PassResult result;
  const auto say = [&](std::string line) { result.lines.push_back(clean_output_line(line)); };
  Selection selection = select_flagged_tasks(vault);
  for (const std::string& message : selection.skipped) say("skipped " + message);
  // Returns before the context is built or the journal opened, though any skipped lines have
  // already been added.
  if (selection.tasks.empty()) {
    say("judge: nothing to enrich");
    return result;
  }
  // A limit of 0 is raised to 1, so a pass with candidates and time left takes at least one.
  const std::uint64_t limit = std::max<std::uint64_t>(options.limit, 1);
  const std::size_t taken = std::min<std::uint64_t>(selection.tasks.size(), limit);
  std::size_t left = selection.tasks.size() - taken;
  std::size_t items = 0, enriched = 0, proposed = 0;

  const EnrichContext context = build_enrich_context(vault);
  journal::Journal journal = journal::journal_open(vault);
  const vault::WriteCtx ctx{std::string(kEnrichActor), options.via, options.run_id};
  const auto start = platform::monotonic_now();
  for (std::size_t i = 0; i < taken; ++i) {
    // Checked between items only, so a judgment under way is finished even if it overruns the
    // budget. A budget of 0 takes no item at all. The items not begun join those above the limit:
    // with 4 tasks, limit 3 and a stop at i = 2, left is 1 + 1 = 2.
    if (platform::read_elapsed_clock(start) >= options.budget) {
      left += taken - i;
      break;
    }
    const EnrichTask& task = selection.tasks[i];
    ++items;
    const auto item_start = platform::monotonic_now();
    std::optional<std::string> course;
    // A course already in the note wins over the course map and is not checked against the known
    // courses; a blank one counts as absent.
    if (task.course && !trim_view(*task.course).empty()) {
      course = trim_text(*task.course);
    } else {
      course = courses::match_course_map(context.course_map, task.source_uid, task.title);
    }
    TaskJudgment seed;
    // Only a vendor's effort is protected by the seed. Any other effort in the note still reaches
    // the judge inside the task, but the judged value may replace it in the record.
    if (task.effort_source == "vendor") seed.effort_hours = task.effort_hours;
    seed.course = course;
    seed.confidence = 1.0;
    seed.tier = 1;
    const Decision decision = decide(backend, task, context, seed);
    std::vector<notes::FieldPair> pairs = write_list(decision);
    const bool answered = decision.outcome == JudgmentOutcome::kAnswered;
    // Added now so that the log record below includes it; it is taken off again before the judged
    // fields are written.
    if (answered) pairs.push_back(enriched_flag());
    const std::int64_t ms = whole_milliseconds(platform::read_elapsed_clock(item_start));

    // Logged before any write, so the record shows what was decided, not what reached the note,
    // and items with nothing to write are logged too. A failed append adds a line and the item
    // goes on.
    if (options.log_dir) {
      JudgmentLogRecord record;
      record.cause = decision.cause;
      record.confidence = decision.record.confidence;
      record.device = journal::device_name();
      for (const notes::FieldPair& pair : pairs) record.fields[pair.field] = pair.literal;
      record.id = task.id;
      record.ms = ms;
      record.outcome = decision.outcome;
      record.run_id = options.run_id;
      record.tier = decision.record.tier;
      record.ts = journal::format_utc_timestamp();
      if (auto logged = append_judgment_log(*options.log_dir, record); !logged) {
        say(fmt::format("judge: judgment log: {}", logged.error().message()));
      }
    }
    const std::string detail =
        decision.outcome == JudgmentOutcome::kLowConfidence ? " \u2014 " + decision.reason : "";
    // Reached when the item was not answered and the seed had neither a course nor a vendor
    // effort. The flag is untouched, so the task is selected again.
    if (pairs.empty()) {
      say(fmt::format("{} nothing to write ({}){}", task.path,
                      judgment_outcome_name(decision.outcome), detail));
      continue;
    }
    notes::SetOptions set_options;
    set_options.judged = true;
    set_options.propose = true;
    set_options.inputs = stamp_inputs(task, decision.record);
    // The judged fields first; the flag after them (below).
    if (answered) pairs.pop_back();
    std::expected<notes::SetOutcome, vault::WriteError> written =
        pairs.empty() ? notes::SetOutcome{}
                      : notes::set_note_fields(vault, task.path, pairs, ctx, journal, set_options);
    // Moving on here skips the flag write, so the task stays flagged and is not counted as
    // enriched.
    if (!written) {
      say(fmt::format("{} not written: {}{}", task.path, written.error().text(), detail));
      continue;
    }
    // A field held back because the journal was not read whole may be the student's, and one
    // whose proposal could not be written is still to propose: the item stays selected. One
    // proposed instead, or held for good, has reached its end.
    bool flag_down = false;
    // The journal is consulted only when some field was held; with nothing held and no failed
    // proposal the flag goes down directly.
    if (answered && !written->proposal_failed &&
        (written->held.empty() || journal::load_whole_journal(journal))) {
      auto lowered =
          notes::set_note_fields(vault, task.path, std::span(&enriched_flag(), 1), ctx, journal);
      if (lowered) {
        flag_down = true;
        // Appended to the first write's changes so that one line names both, with the flag last.
        for (notes::FieldPair& pair : lowered->changed) written->changed.push_back(std::move(pair));
      } else {
        // The judged fields are already in the note at this point. The failure is shown among the
        // held fields, and the item does not count as enriched.
        written->held[enriched_flag().field] =
            fmt::format("not written: {}", lowered.error().text());
      }
    }
    if (flag_down) ++enriched;
    bool was_proposed = false;
    std::string line = written_line(task, decision, *written, was_proposed);
    if (was_proposed) ++proposed;
    say(line + detail);
  }
  std::string summary =
      fmt::format("judge: {} item(s), {} enriched, {} proposed", items, enriched, proposed);
  if (left > 0) summary += fmt::format(", {} left for the next slot", left);
  say(summary);
  return result;
}

}  // namespace brisol::judgment
