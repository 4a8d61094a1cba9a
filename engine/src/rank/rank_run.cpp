#include "rank/rank_run.hpp"

#include <date/tz.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdio>
#include <ios>
#include <system_error>
#include <utility>

#include "journal/journal_digest.hpp"
#include "journal/journal_reader.hpp"
#include "notes/note_ops.hpp"
#include "planning/ranking.hpp"
#include "planning/task_table.hpp"
#include "planning/tasks.hpp"
#include "planning/today.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "rank/config_mistakes.hpp"
#include "runs/runner_log.hpp"
#include "vault/config.hpp"
#include "vault/folder_listing.hpp"
#include "vault/leftovers.hpp"
#include "vault/note_cache.hpp"
#include "vault/run_lock.hpp"
#include "vault/state_file.hpp"

namespace brisol::rank {
using namespace ::brisol::planning;
using namespace ::brisol::runs;

namespace fs = std::filesystem;
namespace chr = std::chrono;

namespace {

std::string join(const std::vector<std::string>& lines, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += sep;
    out += lines[i];
  }
  return out;
}

std::optional<std::string> unreadable_tasks_warning(const RankTally& tally) {
  if (tally.unreadable <= 0) return std::nullopt;
  return fmt::format("{} unreadable: {}", tally.unreadable, join(tally.unreadable_tasks, ", "));
}

bool passes_line_made(const PassCounts& c) {
  return c.unreadable >= 1 || c.unwritable >= 1 || c.re_applied >= 1 || c.duplicate >= 1 ||
         c.unmigrated >= 1;
}

// The run date when --today is absent: the date in the operating system's zone.
Date os_zone_today() {
  const date::zoned_time<chr::system_clock::duration> zoned(system_time_zone(),
                                                            platform::current().now());
  const auto local_day = date::floor<date::days>(zoned.get_local_time());
  return Date{chr::sys_days{chr::days{local_day.time_since_epoch().count()}}};
}

CivilDateTime civil_now(const fs::path& vault) {
  const ZonedNow zoned = now_in_vault_tz(vault);
  return CivilDateTime::from_local(chr::time_point_cast<chr::nanoseconds>(zoned.get_local_time()));
}

DateTime planning_date_time(const CivilDateTime& t) { return DateTime{t.date, t.time}; }

std::string text_field_or(const JsonValue& record, const char* key, std::string_view fallback) {
  if (record.is_object()) {
    const auto it = record.find(key);
    if (it != record.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(fallback);
}

// Ends the run as failed; writing the record never fails the run any further.
RankError fail(const fs::path& vault, const std::string& run_id, std::string_view runner,
               const CivilDateTime& now, RankError error) {
  try {
    return fail_run(vault, run_id, std::string(runner), now, std::move(error));
  } catch (...) {
    return error;
  }
}

// The process ends with the run: what a large run holds (a long journal's record list, the day
// plan's thousands of tasks, the scheduling memo) is left to it rather than freed piece by piece
// (only the latest run's is kept, for processes that run several).
struct LeftToExit {
  std::shared_ptr<JournalRecords> records;
  std::optional<DayPlan> plan;
  std::optional<SchedulingContext> context;
};
void keep_until_exit(LeftToExit left) {
  static auto& kept = *new LeftToExit;
  kept = std::move(left);
}

// Steps 4 to 18 once the run record is open.
RankResult run_steps(const fs::path& vault, std::string_view runner, const std::string& run_id,
                     const Date& today, const CivilDateTime& now,
                     const std::optional<std::string>& revision, const RankHooks& hooks,
                     const RankPasses& passes) {
  const NoteReadScope note_reads;  // each note is read and parsed once per run; writes drop it
  const RunStart run_start{platform::current().now(), platform::monotonic_now()};
  RankTally tally;
  // The temporary files killed processes left go first, through the listing the passes take.
  (void)sweep_leftovers(vault);

  // 4. The journal and the base write context.
  Journal journal = journal_open(vault);
  journal.counted_run_id = run_id;
  WriteCtx base{"agent:approvals", std::string(via_of_runner(runner)), run_id};

  // 5-9. The passes before planning.
  auto append = [](std::vector<std::string>& to, std::vector<std::string> lines) {
    for (auto& line : lines) to.push_back(std::move(line));
  };
  append(tally.pass_lines, passes.finish_unfinished_writes(vault));
  append(tally.pass_lines,
         passes.fix_note_ids(vault, write_ctx_as_actor(base, "system:idfix"), journal));
  append(tally.pass_lines, passes.reapply_journal(vault, journal));
  append(tally.pass_lines, passes.detect_external(vault, journal, run_id));
  auto expired =
      passes.expire_info_items(vault, today, write_ctx_as_actor(base, "system:expiry"), journal);
  if (!expired)
    return std::unexpected(fail(vault, run_id, runner, now, RankErrorIo{expired.error()}));
  append(tally.pass_lines, std::move(*expired));
  tally.future_lines = passes.find_future_records(journal);

  // 10. Planning configuration, and the mistakes of every config file the engine reads.
  const PlanningConfig planning = read_planning_config(vault / "config" / "planning.yaml");
  tally.config_lines = config_mistakes(vault);

  // 11. Card phase.
  tally.deferred =
      passes.defer_over_budget(vault, today, planning.daily_approval_budget, base, journal);
  tally.report = passes.settle_all_cards(vault, today, now, base, journal);
  const std::int64_t events_budget = std::max<std::int64_t>(
      0, planning.daily_approval_budget - passes.approvals_proposed_today(vault, today));

  // 12. Events phase.
  EventsPhaseResult events =
      passes.run_events_phase(vault, today, write_ctx_as_actor(base, "agent:events"), events_budget,
                              hooks, run_start, journal);
  tally.event_lines = std::move(events.lines);
  tally.coming_up = events.coming_up;
  tally.report.pending_cards += events.cards_filed;
  tally.report.digest_events += events.digest_events;

  // 13. Calendar and commitments phase.
  CalendarPhaseResult calendar =
      passes.run_calendar_phase(vault, today, base, hooks, tally.report, journal);
  tally.calendar_lines = calendar.lines;

  // 14. Scheduling context and plan file.
  SchedulingContext context = passes.build_scheduling_context(vault, calendar);
  append(tally.calendar_lines,
         passes.keep_plan_file(vault, today, context, calendar.planning_day_present));

  // 15. Tasks.
  ActiveTasks selected = load_active_tasks_through_table(vault);
  for (const auto& path : selected.unreadable) {
    std::fputs(fmt::format("skipped (unreadable): {}\n", platform::path_utf8(path)).c_str(),
               stdout);
  }
  std::fflush(stdout);
  for (const auto& path : selected.unreadable) {
    tally.unreadable_tasks.push_back(listed_name_text(vault / "tasks", path));
  }
  tally.unreadable = static_cast<std::int64_t>(tally.unreadable_tasks.size());
  tally.active = static_cast<std::int64_t>(selected.active.size());

  // 16. Ranking.
  DayPlan plan = plan_day(std::move(selected.active), today, context, planning);
  tally.runway_days = plan.runway_days_count;
  tally.must_count = plan.must_count;
  tally.deficit_hours_x10 = plan.deficit_hours_x10;

  // 17. The day file.
  const fs::path state_dir = vault / "state";
  const fs::path today_path = state_dir / "today.md";
  std::error_code ec = platform::make_folders(state_dir);
  if (ec) {
    return std::unexpected(
        fail(vault, run_id, runner, now, RankErrorIo{fmt::format("state: {}", ec.message())}));
  }
  const TodayInputs inputs{
      .today = today,
      .now = planning_date_time(now),
      .runner = runner,
      .plan = plan,
      .context = context,
      .planning = planning,
      .approvals = {.pending_cards = tally.report.pending_cards,
                    .oldest_days = tally.report.oldest_days,
                    .calendar_events = tally.report.calendar_events,
                    .digest_events = tally.report.digest_events},
      .pending_increases = passes.pending_increase_blocks(tally.report, vault),
      .events = events.relevant,
  };
  if (auto written = write_state_text_crlf(today_path, render_today(inputs)); !written) {
    return std::unexpected(fail(vault, run_id, runner, now,
                                RankErrorIo{fmt::format("state/today.md: {}", written.error())}));
  }

  // 18. Summary, steps and run end. The journal's digest is checked against the files once more,
  // before the summary, so that its warnings are those of a full read of the journal as it now
  // stands (passes may have read only recent days last) and the run's own records are counted.
  invalidate_journal_cache(journal);
  const JournalDigest& digest = journal_digest(journal);
  tally.journal_warnings = journal.warnings;
  const std::string summary = rank_summary(tally);
  const std::string result = rank_result_word(tally);
  std::vector<StepResult> steps = rank_steps(tally);

  const std::int64_t journal_records = digest.run_records;
  std::vector<JsonValue> step_objects;
  for (const auto& step : steps) step_objects.push_back(step_result_json(step));
  const JsonValue end = end_run(vault, run_id, result, summary, journal_records, std::nullopt,
                                revision, step_objects, std::string(runner));
  // The run is closed now: nothing after this point may turn it into a crash.
  try {
    (void)append_runner_log(vault, text_field_or(end, "runner", runner),
                            text_field_or(end, "result", result),
                            text_field_or(end, "summary", summary), now);
  } catch (...) {
  }

  keep_until_exit({journal.cache, std::move(plan), std::move(context)});
  return RankOutcome{today_path, summary, std::move(steps), run_id, result};
}

}  // namespace

std::string_view via_of_runner(std::string_view runner) {
  if (runner == "local") return "local-runner";
  if (runner == "cloud") return "cloud-routine";
  return "cli";
}

RankError crash_error(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const fs::filesystem_error& e) {
    return RankErrorIo{e.what()};
  } catch (const FolderListingError& e) {
    return RankErrorIo{e.what()};
  } catch (const std::ios_base::failure& e) {
    return RankErrorIo{e.what()};
  } catch (const std::exception& e) {
    return RankErrorInternal{e.what()};
  } catch (...) {
    return RankErrorInternal{"unknown exception"};
  }
}

RankResult run_rank_with(const fs::path& vault, std::optional<std::string_view> today_text,
                         std::string_view runner, std::optional<std::string_view> run_id,
                         const RankHooks& hooks, const RankPasses& passes) {
  // 1. Validation: the run id, then the date; neither error writes a run record.
  if (run_id && !is_valid_run_id(*run_id))
    return std::unexpected(RankErrorBadRunId{std::string(*run_id)});
  std::optional<CivilDateTime> now;
  std::optional<std::string> id;
  try {
    now = civil_now(vault);
    std::optional<Date> today;
    if (today_text) {
      today = parse_iso_date(*today_text);
      if (!today) return std::unexpected(RankErrorBadDate{std::string(*today_text)});
    } else {
      // 2. Without --today the run date is the system zone's, not now's.
      today = os_zone_today();
    }
    // One run at a time, for the whole run. A run that never got the lock writes no run record;
    // one that waited takes its clock afresh. A lock file that cannot be locked stops the run.
    auto first_try = take_run_lock(vault, std::chrono::milliseconds(0));
    const bool waited = !first_try && first_try.error().busy;
    auto run_lock = waited ? take_run_lock(vault) : std::move(first_try);
    if (!run_lock) return std::unexpected(RankErrorIo{std::move(run_lock.error().text)});
    now = civil_now(vault);
    // 3. The run record: a given run id has no start record. The vault's revision is asked once:
    // a run makes no commit, and the end record names the revision the run started from. One
    // asked before the lock is that revision unless another run held the vault meanwhile.
    const std::optional<std::string> revision =
        hooks.revision && !waited ? hooks.revision->answer() : git_revision(vault);
    id = run_id ? std::string(*run_id) : start_run(vault, runner, std::nullopt, revision);
    return run_steps(vault, runner, *id, *today, *now, revision, hooks, passes);
  } catch (...) {
    RankError error = crash_error(std::current_exception());
    // Before the run record was opened there is no run to end.
    if (!id) return std::unexpected(std::move(error));
    return std::unexpected(
        fail(vault, *id, runner, now.value_or(CivilDateTime{}), std::move(error)));
  }
}

RankResult run_rank(const fs::path& vault, std::optional<std::string_view> today_text,
                    std::string_view runner, std::optional<std::string_view> run_id,
                    const RankHooks& hooks) {
  return run_rank_with(vault, today_text, runner, run_id, hooks, default_rank_passes());
}

// --- summary and steps ------------------------------------------------------------------------

std::int64_t count_lines_with_prefix(const std::vector<std::string>& lines,
                                     std::string_view prefix) {
  std::int64_t n = 0;
  for (const auto& line : lines) n += std::string_view(line).starts_with(prefix) ? 1 : 0;
  return n;
}

PassCounts pass_counts(const RankTally& tally) {
  const auto& lines = tally.pass_lines;
  return PassCounts{
      .unreadable = count_lines_with_prefix(lines, "unreadable"),
      .unwritable = count_lines_with_prefix(lines, "unwritable"),
      .re_applied = count_lines_with_prefix(lines, "re-applied"),
      .external = count_lines_with_prefix(lines, "external"),
      .assigned = count_lines_with_prefix(lines, "assigned"),
      .duplicate = count_lines_with_prefix(lines, "duplicate"),
      .unmigrated = count_lines_with_prefix(lines, "journal has no migration records"),
      .future = static_cast<std::int64_t>(tally.future_lines.size()),
  };
}

std::optional<std::string> summarize_lines(std::string_view label,
                                           const std::vector<std::string>& lines) {
  if (lines.empty()) return std::nullopt;
  std::string tail;
  if (lines.size() > 1) tail = fmt::format(" (+{} more)", lines.size() - 1);
  return fmt::format("{}: {}{}", label, lines.front(), tail);
}

std::string future_line_device(std::string_view line) {
  constexpr std::string_view kFrom = " from ";
  constexpr std::string_view kIs = " is ";
  const auto from = line.find(kFrom);
  if (from == std::string_view::npos) return "";
  const std::string_view rest = line.substr(from + kFrom.size());
  return std::string(rest.substr(0, rest.find(kIs)));
}

std::vector<std::string> rank_warnings(const RankTally& tally) {
  std::vector<std::string> out;
  auto add = [&out](std::optional<std::string> w) {
    if (w) out.push_back(std::move(*w));
  };
  // Each config mistake in full: the line says what was expected and what applies instead.
  for (const std::string& line : tally.config_lines) out.push_back(line);
  add(unreadable_tasks_warning(tally));
  add(summarize_lines("calendar", tally.calendar_lines));
  add(summarize_lines("events", tally.event_lines));
  add(summarize_lines("approvals", tally.report.warnings));
  add(summarize_lines("journal", tally.journal_warnings));
  if (!tally.future_lines.empty()) {
    // Each device once, in the order first met: a reconcile record dated by another desktop's
    // write carries this desktop's name, and the desktop whose clock is wrong must be named too.
    std::vector<std::string> devices;
    for (const std::string& line : tally.future_lines) {
      std::string device = future_line_device(line);
      if (std::ranges::find(devices, device) == devices.end()) devices.push_back(std::move(device));
    }
    out.push_back(fmt::format("journal: {} record(s) from the future ({})",
                              tally.future_lines.size(), fmt::join(devices, ", ")));
  }
  const PassCounts c = pass_counts(tally);
  if (passes_line_made(c)) {
    std::string line = fmt::format("passes: {} unreadable, {} unwritable, {} re-applied",
                                   c.unreadable, c.unwritable, c.re_applied);
    if (c.duplicate >= 1) line += fmt::format(", {} duplicate", c.duplicate);
    if (c.unmigrated >= 1) line += fmt::format(", {} unmigrated", c.unmigrated);
    out.push_back(std::move(line));
  }
  return out;
}

std::string rank_summary(const RankTally& tally) {
  std::string out = fmt::format("today.md refreshed ({} active", tally.active);
  const std::pair<std::size_t, std::string_view> approvals[] = {
      {tally.report.executed.size(), "executed"}, {tally.report.expired.size(), "expired"},
      {tally.report.woken.size(), "woken"},       {tally.report.rejected.size(), "rejected"},
      {tally.deferred.size(), "deferred"},
  };
  std::vector<std::string> parts;
  for (const auto& [count, label] : approvals) {
    if (count != 0) parts.push_back(fmt::format("{} {}", count, label));
  }
  if (!parts.empty()) out += "; approvals: " + join(parts, ", ");
  const std::vector<std::string> warnings = rank_warnings(tally);
  if (!warnings.empty()) out += "; " + join(warnings, "; ");
  out += ")";
  return out;
}

std::string rank_result_word(const RankTally& tally) {
  return rank_warnings(tally).empty() ? "ok" : "WARN";
}

std::vector<StepResult> rank_steps(const RankTally& tally) {
  const PassCounts c = pass_counts(tally);
  const auto& r = tally.report;
  auto size = [](const auto& list) { return static_cast<std::int64_t>(list.size()); };
  auto word = [](bool warn) { return std::string(warn ? "WARN" : "ok"); };
  std::vector<StepResult> steps;
  steps.push_back({"passes",
                   word(passes_line_made(c)),
                   {{"unreadable", c.unreadable},
                    {"unwritable", c.unwritable},
                    {"re_applied", c.re_applied},
                    {"external", c.external},
                    {"assigned", c.assigned},
                    {"duplicate", c.duplicate},
                    {"unmigrated", c.unmigrated},
                    {"future", c.future}},
                   join(tally.pass_lines, "\n")});
  steps.push_back({"tasks",
                   word(tally.unreadable > 0),
                   {{"active", tally.active},
                    {"unreadable", tally.unreadable},
                    {"runway_days", tally.runway_days},
                    {"deficit_hours_x10", tally.deficit_hours_x10},
                    {"must_count", tally.must_count}},
                   unreadable_tasks_warning(tally).value_or("")});
  steps.push_back(
      {"calendar", word(!tally.calendar_lines.empty()), {}, join(tally.calendar_lines, "\n")});
  steps.push_back({"events",
                   word(!tally.event_lines.empty()),
                   {{"coming_up", tally.coming_up}},
                   join(tally.event_lines, "\n")});
  steps.push_back({"approvals",
                   word(!r.warnings.empty()),
                   {{"executed", size(r.executed)},
                    {"expired", size(r.expired)},
                    {"woken", size(r.woken)},
                    {"rejected", size(r.rejected)},
                    {"deferred", size(tally.deferred)},
                    {"pending", r.pending_cards}},
                   join(r.warnings, "\n")});
  return steps;
}

}  // namespace brisol::rank
