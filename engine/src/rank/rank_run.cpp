#include "rank/rank_run.hpp"

#include <date/tz.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdio>
#include <ios>
#include <set>
#include <system_error>
#include <utility>

#include "journal/journal_digest.hpp"
#include "journal/journal_reader.hpp"
#include "notes/note_ops.hpp"
#include "notes/roll_forward.hpp"
#include "planning/ranking.hpp"
#include "planning/task_table.hpp"
#include "planning/tasks.hpp"
#include "planning/today.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "rank/config_mistakes.hpp"
#include "runs/runner_log.hpp"
#include "text/zone_time.hpp"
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
Date os_zone_today() { return Date{chr::sys_days{today_in_zone(system_time_zone())}}; }

CivilDateTime civil_now(const fs::path& vault) {
  return CivilDateTime::from_local(
      chr::time_point_cast<chr::nanoseconds>(vault::now_in_vault_tz(vault)));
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
  std::shared_ptr<journal::JournalRecords> records;
  std::optional<DayPlan> plan;
  std::optional<SchedulingContext> context;
};
void keep_until_exit(LeftToExit left) {
  static auto& kept = *new LeftToExit;
  kept = std::move(left);
}

// The steps of a run once its run record is open, each a method, in the order run_steps takes
// them; what one step leaves for the next is kept here.
class RunSteps {
 public:
  RunSteps(const fs::path& vault, std::string_view runner, const std::string& run_id,
           const Date& today, const CivilDateTime& now, const RankPasses& passes)
      : vault_(vault),
        runner_(runner),
        run_id_(run_id),
        today_(today),
        now_(now),
        passes_(passes),
        journal_(journal::journal_open(vault)),
        base_{"agent:approvals", std::string(via_of_runner(runner)), run_id} {
    journal_.counted_run_id = run_id;
  }

  // The passes before planning: unfinished writes, note ids, the journal's re-apply and
  // external edits, expired info items (whose failure stops the run), future records.
  std::expected<void, RankError> passes_before_planning() {
    append(tally_.pass_lines, passes_.finish_unfinished_writes(vault_));
    append(
        tally_.pass_lines,
        passes_.fix_note_ids(vault_, vault::write_ctx_as_actor(base_, "system:idfix"), journal_));
    append(tally_.pass_lines, passes_.reapply_journal(vault_, journal_));
    append(tally_.pass_lines, passes_.detect_external(vault_, journal_, run_id_));
    auto expired = passes_.expire_info_items(
        vault_, today_, vault::write_ctx_as_actor(base_, "system:expiry"), journal_);
    if (!expired) return std::unexpected(failed(RankErrorIo{expired.error()}));
    append(tally_.pass_lines, std::move(*expired));
    tally_.future_lines = passes_.find_future_records(journal_);
    return {};
  }

  // Planning configuration, and the mistakes of every config file the engine reads.
  void read_configuration() {
    planning_ = vault::read_planning_config(vault_ / "config" / "planning.yaml");
    tally_.config_lines = config_mistakes(vault_);
  }

  // The card phase; the approvals the events phase may still propose today.
  std::int64_t settle_cards() {
    // A dead write the first pass could not finish may be a settlement of a card, or a change of
    // a note a card would write: those cards wait, answered as they are, until it is finished,
    // so that no answer takes effect twice. The other cards are settled.
    const notes::HeldWrites held = notes::held_writes(vault_);
    tally_.deferred = passes_.defer_over_budget(vault_, today_, planning_.daily_approval_budget,
                                                base_, journal_, held);
    tally_.report = passes_.settle_all_cards(vault_, today_, now_, base_, journal_, held);
    return std::max<std::int64_t>(
        0, planning_.daily_approval_budget - passes_.approvals_proposed_today(vault_, today_));
  }

  void events_phase(std::int64_t budget, const RankHooks& hooks, const RunStart& run_start) {
    events_ =
        passes_.run_events_phase(vault_, today_, vault::write_ctx_as_actor(base_, "agent:events"),
                                 budget, hooks, run_start, journal_);
    tally_.event_lines = std::move(events_.lines);
    tally_.coming_up = events_.coming_up;
    tally_.report.pending_cards += events_.cards_filed;
    tally_.report.digest_events += events_.digest_events;
  }

  // The calendar and commitments phase, then the scheduling context and the plan file.
  void calendar_phase(const RankHooks& hooks) {
    CalendarPhaseResult calendar =
        passes_.run_calendar_phase(vault_, today_, base_, hooks, tally_.report, journal_);
    tally_.calendar_lines = calendar.lines;
    context_ = passes_.build_scheduling_context(vault_, calendar);
    append(tally_.calendar_lines,
           passes_.keep_plan_file(vault_, today_, *context_, calendar.planning_day_present));
  }

  // The active tasks; each unreadable one is named on the output as it is skipped.
  ActiveTasks select_tasks() {
    ActiveTasks selected = load_active_tasks_through_table(vault_);
    for (const auto& path : selected.unreadable) {
      std::fputs(fmt::format("skipped (unreadable): {}\n", platform::path_utf8(path)).c_str(),
                 stdout);
    }
    std::fflush(stdout);
    for (const auto& path : selected.unreadable) {
      tally_.unreadable_tasks.push_back(vault::listed_name_text(vault_ / "tasks", path));
    }
    tally_.unreadable = static_cast<std::int64_t>(tally_.unreadable_tasks.size());
    tally_.active = static_cast<std::int64_t>(selected.active.size());
    return selected;
  }

  void rank_tasks(ActiveTasks selected) {
    plan_ = plan_day(std::move(selected.active), today_, *context_, planning_);
    tally_.runway_days = plan_->runway_days_count;
    tally_.must_count = plan_->must_count;
    tally_.deficit_hours_x10 = plan_->deficit_hours_x10;
  }

  // state/today.md, or the error that fails the run.
  std::expected<fs::path, RankError> write_day_file() {
    const fs::path state_dir = vault_ / "state";
    const fs::path today_path = state_dir / "today.md";
    std::error_code ec = platform::make_folders(state_dir);
    if (ec) return std::unexpected(failed(RankErrorIo{fmt::format("state: {}", ec.message())}));
    const TodayInputs inputs{
        .today = today_,
        .now = planning_date_time(now_),
        .runner = runner_,
        .plan = *plan_,
        .context = *context_,
        .planning = planning_,
        .approvals = {.pending_cards = tally_.report.pending_cards,
                      .oldest_days = tally_.report.oldest_days,
                      .calendar_events = tally_.report.calendar_events,
                      .digest_events = tally_.report.digest_events},
        .pending_increases = passes_.pending_increase_blocks(tally_.report, vault_),
        .events = events_.relevant,
    };
    if (auto written = vault::write_state_text_crlf(today_path, render_today(inputs)); !written) {
      return std::unexpected(
          failed(RankErrorIo{fmt::format("state/today.md: {}", written.error())}));
    }
    return today_path;
  }

  // Summary, steps and run end. The journal's digest is checked against the files once more,
  // before the summary, so that its warnings are those of a full read of the journal as it now
  // stands (passes may have read only recent days last) and the run's own records are counted.
  RankResult end(const fs::path& today_path, const std::optional<std::string>& revision) {
    journal::invalidate_journal_cache(journal_);
    const journal::JournalDigest& digest = journal::journal_digest(journal_);
    // A pass that read the whole journal (the id repair meeting a shared id, say) has the digest
    // made from that list, which leaves the journal day table as it was: it is brought up to date
    // here, so that the next run reads only the day files that changed.
    if (journal_.cache) {
      journal::note_journal_gaps(journal_, journal::read_journal_digest(journal_).gaps);
    }
    // Every day file a read of the run missed is named once, with the reason first met; the last
    // read's own warning of such a file is not repeated among the others.
    std::set<std::string> named;
    for (const journal::JournalGap& gap : journal_.unread) {
      tally_.journal_unread.push_back(journal::journal_gap_warning(gap));
    }
    for (const journal::JournalGap& gap : digest.gaps)
      named.insert(journal::journal_gap_warning(gap));
    named.insert(tally_.journal_unread.begin(), tally_.journal_unread.end());
    for (const std::string& warning : journal_.warnings) {
      if (!named.contains(warning)) tally_.journal_warnings.push_back(warning);
    }
    const std::string summary = rank_summary(tally_);
    const std::string result = rank_result_word(tally_);
    std::vector<StepResult> steps = rank_steps(tally_);

    const std::int64_t journal_records = digest.run_records;
    std::vector<JsonValue> step_objects;
    for (const auto& step : steps) step_objects.push_back(step_result_json(step));
    std::optional<std::string> unwritten;
    const JsonValue end = end_run(vault_, run_id_, result, summary, journal_records, std::nullopt,
                                  revision, step_objects, std::string(runner_), &unwritten);
    // The run is closed now: nothing after this point may turn it into a crash. A run whose end
    // record did not reach the ledger is not recorded, and the runner log does not call it so.
    try {
      (void)append_runner_log(
          vault_, text_field_or(end, "runner", runner_),
          unwritten ? std::string("FAIL") : text_field_or(end, "result", result),
          unwritten ? fmt::format("{}; {}", summary, *unwritten)
                    : text_field_or(end, "summary", summary),
          now_);
    } catch (...) {
    }

    keep_until_exit({journal_.cache, std::move(plan_), std::move(context_)});
    if (unwritten) return std::unexpected(RankError{RankErrorIo{*unwritten}});
    return RankOutcome{today_path, summary, std::move(steps), run_id_, result};
  }

 private:
  static void append(std::vector<std::string>& to, std::vector<std::string> lines) {
    for (auto& line : lines) to.push_back(std::move(line));
  }
  RankError failed(RankError error) const {
    return fail(vault_, run_id_, runner_, now_, std::move(error));
  }

  const fs::path& vault_;
  std::string_view runner_;
  const std::string& run_id_;
  const Date& today_;
  const CivilDateTime& now_;
  const RankPasses& passes_;
  journal::Journal journal_;
  vault::WriteCtx base_;
  RankTally tally_;
  vault::PlanningConfig planning_;
  EventsPhaseResult events_;
  std::optional<SchedulingContext> context_;
  std::optional<DayPlan> plan_;
};

// The run once its run record is open.
RankResult run_steps(const fs::path& vault, std::string_view runner, const std::string& run_id,
                     const Date& today, const CivilDateTime& now,
                     const std::optional<std::string>& revision, const RankHooks& hooks,
                     const RankPasses& passes) {
  const vault::NoteReadScope
      note_reads;  // each note is read and parsed once per run; writes drop it
  const RunStart run_start{platform::current().now(), platform::monotonic_now()};
  // The temporary files killed processes left go first, through the listing the passes take.
  (void)vault::sweep_leftovers(vault);
  RunSteps run(vault, runner, run_id, today, now, passes);
  if (auto passed = run.passes_before_planning(); !passed) {
    return std::unexpected(std::move(passed.error()));
  }
  run.read_configuration();
  run.events_phase(run.settle_cards(), hooks, run_start);
  run.calendar_phase(hooks);
  run.rank_tasks(run.select_tasks());
  auto today_path = run.write_day_file();
  if (!today_path) return std::unexpected(std::move(today_path.error()));
  return run.end(*today_path, revision);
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
  } catch (const vault::FolderListingError& e) {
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
  // The run id, then the date; neither error writes a run record.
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
      // Without --today the run date is the system zone's, not now's.
      today = os_zone_today();
    }
    // One run at a time, for the whole run. A run that never got the lock writes no run record;
    // one that waited takes its clock afresh. A lock file that cannot be locked stops the run.
    auto first_try = vault::take_run_lock(vault, std::chrono::milliseconds(0));
    const bool waited = !first_try && first_try.error().busy;
    auto run_lock = waited ? vault::take_run_lock(vault) : std::move(first_try);
    if (!run_lock) return std::unexpected(RankErrorIo{std::move(run_lock.error().text)});
    now = civil_now(vault);
    // The run record: a given run id has no start record. The vault's revision is asked once:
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
  // Each waiting card in full: the line names the copy to finish (or remove) before it settles.
  for (const std::string& line : tally.report.waiting) out.push_back(line);
  // Each day file a read could not take in, in full: the run may have acted on the read that
  // missed it, whatever a later read found.
  for (const std::string& line : tally.journal_unread) out.push_back("journal: " + line);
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
  // The passes read the journal: the day files a read could not take in follow their lines.
  std::vector<std::string> pass_lines = tally.pass_lines;
  for (const std::string& line : tally.journal_unread) pass_lines.push_back("journal: " + line);
  steps.push_back({"passes",
                   word(passes_line_made(c) || !tally.journal_unread.empty()),
                   {{"unreadable", c.unreadable},
                    {"unwritable", c.unwritable},
                    {"re_applied", c.re_applied},
                    {"external", c.external},
                    {"assigned", c.assigned},
                    {"duplicate", c.duplicate},
                    {"unmigrated", c.unmigrated},
                    {"future", c.future}},
                   join(pass_lines, "\n")});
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
  std::vector<std::string> approval_lines = r.warnings;
  approval_lines.insert(approval_lines.end(), r.waiting.begin(), r.waiting.end());
  steps.push_back({"approvals",
                   word(!approval_lines.empty()),
                   {{"executed", size(r.executed)},
                    {"expired", size(r.expired)},
                    {"woken", size(r.woken)},
                    {"rejected", size(r.rejected)},
                    {"deferred", size(tally.deferred)},
                    {"pending", r.pending_cards}},
                   join(approval_lines, "\n")});
  return steps;
}

}  // namespace brisol::rank
