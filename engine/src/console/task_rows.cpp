/*
 * Turns tasks into the rows the console shows, and labels, sorts and totals them. `list_rows`
 * picks the tasks of a horizon and has `build_task_row` join each task's planning figures with the
 * facts of its note, which `TaskNotes` reads on first request and then keeps. The resulting pairs
 * still point at their tasks, because `sort_rows_by_start` needs the start-by date, which a row
 * holds only as month and day; the tasks must therefore outlive the pairs.
 */
#include "console/task_rows.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "planning/number_forms.hpp"
#include "text/dates.hpp"
#include "vault/note.hpp"

namespace brisol::console {

namespace {

using planning::capacity_number_text;
using planning::round1;

using planning::TaskNoteFacts;

// Gives a shared empty record for an unknown stem, so callers need no null check. Otherwise the
// reference points into `notes` and holds until that stem is assigned again.
const TaskNoteFacts& facts_of(const TaskNotes& notes, std::string_view stem) {
  static const TaskNoteFacts kNone;
  const TaskNoteFacts* found = notes.find(stem);
  return found == nullptr ? kNone : *found;
}

// Where the task came from: the scheme of a "scheme:rest" source_uid, else created_by, else
// "manual".
std::string source_tag(const TaskNoteFacts& facts) {
  if (facts.source_uid) {
    const auto colon = facts.source_uid->find(':');
    if (colon != std::string::npos) return facts.source_uid->substr(0, colon);
  }
  if (facts.created_by) return *facts.created_by;
  return "manual";
}

std::string why_sentence(const Task& task, const SchedulingContext& ctx) {
  const auto plan = planning::start_by_plan(task, ctx);
  if (!plan) return "no due date — never scheduled by deadline";
  // Bounds only the printed count: a plan that walked 400 days says 365.
  const int days = std::min(plan->days_walked, 365);
  const std::string cap =
      plan->sliced ? capacity_number_text(plan->slice_hours) : std::string("uncapped");
  return fmt::format(
      "start by {} — {}h of work needs {} working day{} at your {}h session cap, minus a {}-day "
      "buffer",
      month_slash_day(plan->start_by), capacity_number_text(round1(plan->remaining_hours)), days,
      days == 1 ? "" : "s", cap, 1);
}

// The text a change moves its field to: a date-time as "{month}/{day}", else the value's text.
std::string change_value_text(const YamlValue& entry) {
  const YamlValue* value = &entry;
  // A change is either the new value itself or a mapping that holds it under "to"; with no such
  // entry the text is empty.
  if (entry.is_mapping()) value = get_field(entry, "to");
  if (!value) return "";
  if (auto when = parse_field_date_time(value)) return month_slash_day(when->date);
  return field_text(*value).value_or("");
}

// The first amendment that names the task, by path, id or stem, wins, so the order of `amendments`
// decides which badge shows. A change of `due` to 2026-03-06T23:59 gives the field "due" and the
// sentence "a proposal would move due to 3/6".
std::optional<AmendBadge> amend_badge(const std::vector<AmendmentRecord>& amendments,
                                      std::string_view stem, std::string_view id) {
  const std::string path = fmt::format("tasks/{}.md", stem);
  for (const auto& a : amendments) {
    if (!a.target || (*a.target != path && *a.target != id && *a.target != stem)) continue;
    AmendBadge badge;
    badge.proposal = a.stem;
    badge.urgency = a.urgency;
    badge.age_days = a.age_days;
    std::vector<std::string> items;
    if (a.changes.is_mapping()) {
      for (const auto& [key, value] : a.changes.as_mapping()) {
        const auto key_text = field_text(key);
        if (key_text) badge.fields.push_back(*key_text);
        items.push_back(fmt::format("{} to {}", key_text.value_or(""), change_value_text(value)));
      }
    }
    badge.sentence = fmt::format("a proposal would move {}", fmt::join(items, ", "));
    return badge;
  }
  return std::nullopt;
}

// The ordering key of a row: start-by date and due date-time, each absent without a due date.
struct RowKey {
  std::optional<Date> start_by;
  std::optional<DateTime> due;
};

// Equal keys give false both ways, which lets the stable sort keep their input order. Inside each
// branch the two values differ, so at most one is absent and both are present when dereferenced.
bool task_row_order(const RowKey& a, const RowKey& b) {
  if (a.start_by != b.start_by) {
    if (!a.start_by) return false;
    if (!b.start_by) return true;
    return *a.start_by < *b.start_by;
  }
  if (a.due != b.due) {
    if (!a.due) return false;
    if (!b.due) return true;
    return *a.due < *b.due;
  }
  return false;
}

}  // namespace

void TaskNotes::insert_or_assign(std::string stem, TaskNoteFacts facts) {
  entries_.insert_or_assign(std::move(stem), Entry{std::nullopt, std::move(facts)});
}

void TaskNotes::insert_or_assign(std::string stem, std::filesystem::path path) {
  entries_.insert_or_assign(std::move(stem), Entry{std::move(path), std::nullopt});
}

const TaskNoteFacts* TaskNotes::find(std::string_view stem) const {
  const auto it = entries_.find(stem);
  if (it == entries_.end()) return nullptr;
  const Entry& entry = it->second;
  // An entry starts with either facts or a path, so without facts the path is there. A note that
  // fails to load is kept as empty facts and not tried again. Since this const method fills the
  // entry, calls from several threads need a lock around them.
  if (!entry.facts) {
    const std::shared_ptr<const Note> note = vault::load_any_note_shared(*entry.path);
    entry.facts = note ? planning::task_note_facts(note->frontmatter) : TaskNoteFacts{};
  }
  return &*entry.facts;
}

std::string due_text(const DateTime& due) {
  return fmt::format("{}T{}", format_iso_date(due.date), clock_text(due.time));
}

std::string task_row_id(const TaskNotes& notes, std::string_view stem) {
  if (const auto& id = facts_of(notes, stem).id) return *id;
  return std::string(stem);
}

SurfaceRow build_task_row(const SchedulingContext& ctx, const Task& task, const TaskNotes& notes,
                          const Date& today, const std::vector<AmendmentRecord>& amendments) {
  const TaskNoteFacts& facts = facts_of(notes, task.stem);
  // Kept unrounded for the size test below: 6.04 hours shows as 6.0 but is still oversized unless
  // the task is split.
  const double remaining = planning::remaining_effort(task);
  SurfaceRow row;
  row.id = task_row_id(notes, task.stem);
  row.slug = task.stem;
  row.title = task.title;
  row.course = task.course;
  row.source_tag = source_tag(facts);
  if (task.due) {
    const double slack = planning::slack_days(task, today, ctx);
    row.due = due_text(*task.due);
    row.due_short = month_slash_day(task.due->date);
    if (auto start = planning::start_by_date(task, ctx)) row.start_by = month_slash_day(*start);
    row.slack_days = slack;
    row.overdue_start = slack < 0;
    // A slack of 0 to 2 days, both included, is "soon"; above 2, or without a due date, `urgency`
    // stays empty.
    if (slack < 0) {
      row.urgency = "od";
    } else if (slack <= 2) {
      row.urgency = "soon";
    }
  }
  row.hours = round1(remaining);
  row.progress_pct = task.progress;
  row.importance = task.importance;
  row.importance_reason = facts.importance_reason;
  row.effort_source = facts.effort_source;
  row.effort_confidence = facts.effort_confidence;
  row.status = task.status;
  row.judged = facts.judged;
  row.oversized = remaining > 6.0 && !facts.split;
  // Needs `row.id`, set above, since an amendment may target the id.
  row.amend_badge = amend_badge(amendments, task.stem, row.id);
  if (task.conflicts_with)
    row.conflict_text = fmt::format("⚠ conflicts with {}", *task.conflicts_with);
  row.why = why_sentence(task, ctx);
  return row;
}

std::string_view due_bucket(const std::optional<DateTime>& due, const Date& today) {
  if (!due) return "undated";
  // Counts calendar days and ignores the time, so a task due earlier today has d = 0 and falls in
  // "week", not "overdue".
  const std::int64_t d = days_between(due->date, today);
  if (d < 0) return "overdue";
  if (d <= 6) return "week";
  return "later";
}

std::string must_do_group_label(const std::optional<DateTime>& due, const Date& today) {
  if (!due) return "No due date";
  const std::int64_t d = days_between(due->date, today);
  if (d < 0) return "Overdue";
  if (d == 0) return "Due today";
  // Up to six days ahead a weekday names one date: on Wednesday 2026-03-04, 03-10 gives "Due Tue",
  // while 03-11 would be a second Wednesday and gives "Later".
  if (d <= 6) return fmt::format("Due {}", weekday_short_name(due->date));
  return "Later";
}

std::vector<TaskRow> list_rows(const std::vector<Task>& ranked, std::string_view horizon,
                               const SchedulingContext& ctx, const TaskNotes& notes,
                               const Date& today, const std::vector<AmendmentRecord>& amendments) {
  std::vector<TaskRow> out;
  for (const auto& task : ranked) {
    // Filters before building, so the notes of tasks outside the horizon are not read here. A
    // horizon that is no bucket name gives no rows.
    if (horizon != "all" && due_bucket(task.due, today) != horizon) continue;
    out.emplace_back(&task, build_task_row(ctx, task, notes, today, amendments));
  }
  return out;
}

std::vector<SurfaceRow> sort_rows_by_start(const SchedulingContext& ctx,
                                           std::vector<TaskRow> rows) {
  std::vector<std::pair<RowKey, SurfaceRow>> keyed;
  keyed.reserve(rows.size());
  for (auto& [task, row] : rows) {
    // Keys are worked out once per row, not in each comparison.
    RowKey key{planning::start_by_date(*task, ctx), task->due};
    keyed.emplace_back(std::move(key), std::move(row));
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return task_row_order(a.first, b.first); });
  std::vector<SurfaceRow> out;
  out.reserve(keyed.size());
  for (auto& [key, row] : keyed) out.push_back(std::move(row));
  return out;
}

NavCount remaining_hours_total(const std::vector<Task>& tasks) {
  double sum = 0.0;
  // Rounding waits until after the sum: three tasks of 0.04 hours give 0.1, where rounding each
  // first would give 0.
  for (const auto& task : tasks) sum += planning::remaining_effort(task);
  return NavCount{static_cast<std::int64_t>(tasks.size()), round1(sum)};
}

}  // namespace brisol::console
