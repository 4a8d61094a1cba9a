#include "console/surface_build.hpp"

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "calendar/meets.hpp"
#include "calendar/snapshot.hpp"
#include "commitments/week_template.hpp"
#include "console/capacity_panels.hpp"
#include "console/decision_rows.hpp"
#include "console/delta_panel.hpp"
#include "console/engine_build.hpp"
#include "console/event_rows.hpp"
#include "console/grade_rows.hpp"
#include "console/history_panels.hpp"
#include "console/note_batch.hpp"
#include "console/status_panels.hpp"
#include "console/task_rows.hpp"
#include "console/work_panels.hpp"
#include "items/info.hpp"
#include "items/issue_notes.hpp"
#include "journal/journal.hpp"
#include "planning/plan_file.hpp"
#include "planning/task_table.hpp"
#include "text/canonical_json.hpp"
#include "text/zone_time.hpp"
#include "vault/config.hpp"
#include "vault/note_cache.hpp"
#include "vault/state_file.hpp"
#include "vault/vault.hpp"

namespace brisol::console {

namespace {

namespace fs = std::filesystem;
using planning::SchedulingContext;
using planning::TimeWindow;

constexpr std::string_view kGaugeEmpty = "no history yet — the gauge fills from the next run";

// What build_surface_document reads once and every panel shares.
struct SharedInputs {
  planning::PlanningConfig planning;
  std::vector<planning::Task> active;
  TaskNotes notes;                      // the note facts of the active tasks
  std::vector<std::string> unreadable;  // file names of task notes that do not read
  SchedulingContext context;
};

SharedInputs read_shared_inputs(const fs::path& vault) {
  SharedInputs in;
  in.planning = vault::read_planning_config(vault / "config" / "planning.yaml");
  // The rank run's task table spares parsing the notes whose stamps have not moved, and gives
  // what the rows show of each note with its task: a page reads no task note the table holds.
  std::vector<planning::TaskLoad> loads = planning::read_tasks_through_table(vault);
  for (auto& load : loads) {
    if (!load.task || load.task->status != "active") continue;
    if (load.facts) {
      in.notes.insert_or_assign(load.task->stem, std::move(*load.facts));
    } else {
      // An active task's path is not looked at again once its task is selected: it moves here.
      in.notes.insert_or_assign(load.task->stem, std::move(load.path));
    }
  }
  planning::ActiveTasks selected = planning::select_active_tasks(std::move(loads));
  in.active = std::move(selected.active);
  for (const auto& path : selected.unreadable) {
    in.unreadable.push_back(vault::listed_name_text(vault / "tasks", path));
  }
  std::vector<planning::CalendarEvent> events;
  for (auto& [feed, list] : calendar::read_calendar_snapshot(vault / "state" / "calendar.md")) {
    std::move(list.begin(), list.end(), std::back_inserter(events));
  }
  in.context =
      commitments::scheduling_context_of(commitments::load_week_template(vault, std::move(events)));
  return in;
}

void fill_fixed_texts(Surface& s) {
  s.empty.gauge = std::string(kGaugeEmpty);
  s.texts =
      FixedTexts{"No events coming up.", "Nothing to know right now.", "Nothing closed this week.",
                 "The engine did not answer — the page is as of the last state it returned."};
}

// Decisions and amendment rows, coming-up events, closed notes and runs.
void fill_status_panels(Surface& s, const SurfaceRequest& request, const ApprovalsScan& approvals,
                        const campus::EventLedger& ledger, const EventCardState& events,
                        journal::Journal& journal) {
  const fs::path& vault = request.vault;
  s.decisions = approvals.decisions;

  const DateTime now_local = CivilDateTime::from_local(local_time_in(request.zone, request.now));
  s.coming_up = coming_up_panel(vault, ledger, events, request.today, now_local);

  s.closed_this_week = closed_this_week(journal, request.now, request.zone);
  add_new_warnings(s.warnings, journal.warnings);
  s.runs_panel = runs_panel(vault, request.now, request.zone);
}

PartOfDay part_of(TimeOfDay start) {
  if (start < hm(12, 0)) return PartOfDay::Morning;
  if (start < hm(17, 0)) return PartOfDay::Afternoon;
  return PartOfDay::Evening;
}

std::optional<TimeOfDay> plan_time(const JsonValue& doc, std::string_view key) {
  const auto text = json_str_field(doc, key);
  if (!text) return std::nullopt;
  return calendar::parse_hhmm(*text);
}

}  // namespace

SchedulingContext with_day_window(const SchedulingContext& ctx, const Date& date, TimeOfDay start,
                                  TimeOfDay end) {
  SchedulingContext out = ctx;
  out.memo = {};
  if (start >= end) return out;
  out.planning_window[static_cast<std::size_t>(weekday_index(date))] = TimeWindow{start, end};
  return out;
}

SchedulingContext window_context(const SchedulingContext& ctx, const Date& today,
                                 const commitments::PlanningWindow& window) {
  SchedulingContext out = ctx;
  out.memo = {};
  for (std::int64_t k = 0; k < 7; ++k) {
    const auto date = add_days(today, k);
    if (!date) continue;
    const auto& slot = window.slots[static_cast<std::size_t>(weekday_index(*date))];
    const TimeOfDay start = slot ? slot->start : ctx.day_start;
    const TimeOfDay end = slot ? slot->end : ctx.day_end;
    out = with_day_window(out, *date, start, end);
  }
  return out;
}

TimeWindow current_plan_window(const fs::path& vault, const SchedulingContext& ctx,
                               const Date& today) {
  const TimeWindow fallback{ctx.day_start, ctx.day_end};
  const auto read = vault::read_state_file(vault / "state" / "plan.json", planning::kPlanFileLimit);
  if (!read) return fallback;
  const auto doc = parse_json(read->bytes);
  if (!doc) return fallback;
  const auto date_text = json_str_field(*doc, "date");
  if (!date_text) return fallback;
  const auto date = parse_iso_date(*date_text);
  if (!date) return fallback;
  if (*date != today) return planning::day_window(ctx, today);
  const auto start = plan_time(*doc, "start");
  const auto end = plan_time(*doc, "end");
  if (start && end && *start < *end) return TimeWindow{*start, *end};
  return fallback;
}

std::map<std::string, PartOfDay> parts_of_day(const std::vector<planning::Task>& ranked,
                                              const Date& today, const SchedulingContext& ctx,
                                              const planning::PlanningConfig& planning) {
  const auto blocks = planning::free_blocks_on(ctx, today);
  std::map<std::string, PartOfDay> out;
  for (const auto& slice : planning::allocate_capacity(ranked, today, ctx, planning)) {
    if (slice.block_index >= blocks.size()) continue;
    out.insert_or_assign(slice.task.stem, part_of(blocks[slice.block_index].start.time));
  }
  return out;
}

std::string moved_text(const MovedCounts& to, std::int64_t dropped) {
  struct Part {
    std::int64_t count;
    std::string_view phrase;
  };
  std::array<Part, 3> parts{{{to.morning, "this morning"},
                             {to.afternoon, "this afternoon"},
                             {to.evening, "this evening"}}};
  std::stable_sort(parts.begin(), parts.end(),
                   [](const Part& a, const Part& b) { return a.count > b.count; });
  std::string text;
  for (const auto& part : parts) {
    if (part.count <= 0) continue;
    if (text.empty()) {
      text = fmt::format("{} {} moved to {}", part.count, part.count == 1 ? "item" : "items",
                         part.phrase);
    } else {
      text += fmt::format(", {} to {}", part.count, part.phrase);
    }
  }
  if (dropped > 0) {
    const std::string_view fits = dropped == 1 ? "fits" : "fit";
    if (!text.empty()) {
      text += fmt::format("; {} no longer {} today", dropped, fits);
    } else {
      text =
          fmt::format("{} {} no longer {} today", dropped, dropped == 1 ? "item" : "items", fits);
    }
  }
  return text;
}

Moved compare_parts(const std::map<std::string, PartOfDay>& a,
                    const std::map<std::string, PartOfDay>& b) {
  Moved moved;
  for (const auto& [stem, part] : a) {
    const auto it = b.find(stem);
    if (it != b.end() && it->second == part) continue;
    switch (part) {
      case PartOfDay::Morning:
        ++moved.to.morning;
        break;
      case PartOfDay::Afternoon:
        ++moved.to.afternoon;
        break;
      case PartOfDay::Evening:
        ++moved.to.evening;
        break;
    }
  }
  for (const auto& [stem, part] : b) moved.dropped += a.contains(stem) ? 0 : 1;
  moved.text = moved_text(moved.to, moved.dropped);
  return moved;
}

std::string now_text(std::chrono::system_clock::time_point now, const date::time_zone* zone) {
  const auto local = local_time_in(zone, now);
  return date::format("%Y-%m-%dT%H:%M", date::floor<std::chrono::minutes>(local));
}

namespace {

// Every panel of the view; the revision is left to the caller.
Surface build_panels(const SurfaceRequest& request) {
  const fs::path& vault = request.vault;
  const Date& today = request.today;
  SharedInputs in = read_shared_inputs(vault);
  // Every card, info note and issue note is read below, each panel reading its own folder one
  // note at a time: they are read here at once, on the machine's cores.
  {
    std::vector<fs::path> every;
    for (const std::string_view folder : {"approvals", "info", "issues"}) {
      const std::vector<fs::path> paths = vault::list_note_paths(vault / folder);
      every.insert(every.end(), paths.begin(), paths.end());
    }
    (void)load_notes_shared(every);
  }

  // The primary context ranks and allocates; a second one, when there is one, is what the
  // primary is compared with for `moved`.
  std::optional<SchedulingContext> second;
  SchedulingContext primary;
  if (request.window) {
    primary = window_context(in.context, today, *request.window);
    second = in.context;
  } else {
    primary = in.context;
    // The commitment notes were loaded with the week template (their loading never fails).
    const TimeWindow current = current_plan_window(vault, in.context, today);
    if (current != planning::day_window(in.context, today)) {
      second = with_day_window(in.context, today, current.start, current.end);
    }
  }
  const planning::DayPlan plan = planning::plan_day(in.active, today, primary, in.planning);

  Surface s;
  s.view = std::string(view_name(request.view));
  s.today = format_iso_date(today);
  s.now = now_text(request.now, request.zone);
  if (second && request.view == SurfaceView::Today) {
    Moved moved = compare_parts(parts_of_day(plan.ranked, today, primary, in.planning),
                                parts_of_day(plan.ranked, today, *second, in.planning));
    if (moved.to.morning > 0 || moved.to.afternoon > 0 || moved.to.evening > 0 ||
        moved.dropped > 0) {
      s.moved = std::move(moved);
    }
  }

  // The runs ledger's day files the panels could not read, named among the warnings.
  std::vector<std::string> ledger_unread;
  const std::optional<RunEnd> last_run = newest_run_end(vault, &ledger_unread);
  s.topline = build_topline(today, plan, last_run, request.zone,
                            request.engine_build.value_or(std::string(engine_build())));
  journal::Journal journal = journal::journal_open(vault);
  s.delta = build_delta(journal, request.seen_at, last_run);
  s.verdict = build_verdict(plan);
  s.meter = build_meter(plan, in.notes);
  s.gauge = build_gauge(vault, request.now, &ledger_unread);
  // One scan of approvals/ gives the decisions and the pending amend cards the task rows badge.
  const ApprovalsScan approvals = scan_approvals(vault, today, in.planning.daily_approval_budget);
  // The surface only shows: a ledger that cannot be read shows the events without its verdicts.
  const campus::EventLedger ledger =
      campus::load_event_ledger(vault).value_or(campus::EventLedger{});
  const EventCardState events = event_card_state(vault, ledger);
  fill_work_panels(
      s,
      WorkInputs{plan, primary, in.notes, in.planning, today, approvals.amendments, in.unreadable},
      request.view, amendment_rows(approvals.amendments, vault));
  add_accepted_days(s.the_day, today, events.day_rows);
  // Only the delta read and the closed-week read touch the journal; a bad line both read is
  // reported once.
  s.warnings = journal.warnings;
  add_new_warnings(s.warnings, ledger_unread);
  fill_status_panels(s, request, approvals, ledger, events, journal);
  s.grades = grades_panel(vault);
  for (const auto& name : in.unreadable) s.unreadable.push_back("tasks/" + name);
  const std::vector<YamlValue> open_info = items::list_open_info(vault);
  s.good_to_know = info_rows(open_info);
  s.issues_panel = issues_panel(open_info, items::list_issues(vault, true), vault);
  // The card, note and run figures of the navigation, from the panels built above.
  s.nav_counts.decisions.count = s.decisions.pending;
  s.nav_counts.good_to_know.count = static_cast<std::int64_t>(s.good_to_know.size());
  s.nav_counts.issues.count = s.issues_panel.open_count;
  s.nav_counts.runs_warn.count = s.runs_panel.warn_count;
  fill_fixed_texts(s);
  s.empty.active = !plan.ranked.empty();
  return s;
}

}  // namespace

std::string build_surface_document(const SurfaceRequest& request) {
  const vault::NoteReadScope note_reads;  // each note is read and parsed once per build
  Surface s = build_panels(request);
  return surface_document(s);
}

}  // namespace brisol::console
