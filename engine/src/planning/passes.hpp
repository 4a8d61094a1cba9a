// The call points of the rank run's passes and phases that live in their own modules: id repair,
// journal re-apply, external edits, info expiry and future records (steps 5-9), the card phase
// (step 11), the events and calendar phases (steps 12-13), the scheduling context and the plan
// file (step 14). The run calls only these; each module replaces the stand-in body of its call
// point in passes.cpp when it lands. Until then a stand-in does nothing and reports nothing,
// except that configured calendars or event feeds get one honest warning each.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "planning/civil.hpp"
#include "planning/scheduling.hpp"
#include "planning/settlement_report.hpp"
#include "planning/today.hpp"
#include "shell/rank_hooks.hpp"
#include "store/actors.hpp"
#include "store/dates.hpp"
#include "store/journal.hpp"
#include "store/json_value.hpp"

namespace brisol::planning {

// What the events phase hands on to the run.
struct EventsPhaseResult {
  std::vector<std::string> lines;       // warnings, reported under "events"
  std::vector<ComingUpEvent> relevant;  // for "Coming up"
  std::int64_t coming_up = 0;           // number of relevant events
  std::int64_t cards_filed = 0;         // added to the pending-cards count
  std::int64_t digest_events = 0;       // events placed in the new digest card
};

// What the calendar and commitments phase hands on to the run.
struct CalendarPhaseResult {
  std::vector<std::string> lines;              // warnings, reported under "calendar"
  std::vector<CalendarEvent> calendar_events;  // occurrences from the run date on
  std::vector<CommitmentEntry> commitment_entries;
  bool planning_day_present = false;  // whether a planning-day note was loaded
};

using PassLines = std::vector<std::string>;
using Instant = std::chrono::system_clock::time_point;

// Step 5: gives every note a unique valid id, as "system:idfix".
PassLines fix_note_ids(const std::filesystem::path& vault, const WriteCtx& ctx, Journal& journal);
// Step 6: writes back engine changes a note lost (no journal records).
PassLines reapply_journal(const std::filesystem::path& vault, Journal& journal);
// Step 7: journals edits made outside the engine; keeps state/.journal-index.json.
PassLines detect_external(const std::filesystem::path& vault, Journal& journal,
                          const std::string& run_id);
// Step 8: closes info items whose `expires` has passed, as "system:expiry". The error is the
// message of the first close that failed; it stops the run.
std::expected<PassLines, std::string> expire_info_items(const std::filesystem::path& vault,
                                                        const Date& today, const WriteCtx& ctx,
                                                        Journal& journal);
// Step 9: the lines of journal records stamped more than five minutes ahead of the clock.
std::vector<std::string> find_future_records(Journal& journal);

// Step 11: snoozes today's pending cards beyond the budget until tomorrow; their stems.
std::vector<std::string> defer_over_budget(const std::filesystem::path& vault, const Date& today,
                                           std::int64_t budget, const WriteCtx& ctx,
                                           Journal& journal);
// Step 11: settles every card of approvals/.
SettlementReport settle_all_cards(const std::filesystem::path& vault, const Date& today,
                                  const CivilDateTime& now, const WriteCtx& ctx, Journal& journal);
// The cards proposed today, weighted (an events digest counts its events).
std::int64_t approvals_proposed_today(const std::filesystem::path& vault, const Date& today);
// The day-file blocks of the report's pending amendments that move a due date earlier.
std::vector<std::vector<std::string>> pending_increase_blocks(const SettlementReport& report,
                                                              const std::filesystem::path& vault);

// Step 12: campus event feeds, the roster, event cards and the digest card within `budget`.
// Adds nothing to the report itself; the run adds the result's counts.
EventsPhaseResult run_events_phase(const std::filesystem::path& vault, const Date& today,
                                   const WriteCtx& ctx, std::int64_t budget, const RankHooks& hooks,
                                   Instant run_start);
// Step 13: calendars, series, commitments and commitment cards; may change the report's
// pending count and oldest days.
CalendarPhaseResult run_calendar_phase(const std::filesystem::path& vault, const Date& today,
                                       const WriteCtx& ctx, const RankHooks& hooks,
                                       SettlementReport& report);
// Step 14: the scheduling context from the week template and what the calendar phase loaded.
SchedulingContext build_scheduling_context(const std::filesystem::path& vault,
                                           const CalendarPhaseResult& calendar);
// Step 14: keeps state/plan.json; its warnings join the calendar lines.
std::vector<std::string> keep_plan_file(const std::filesystem::path& vault, const Date& today,
                                        const SchedulingContext& context,
                                        bool planning_day_present);

// The call points as one replaceable set, so that tests can run the whole orchestration over
// scripted passes. default_rank_passes() holds the functions above.
struct RankPasses {
  std::function<decltype(::brisol::planning::fix_note_ids)> fix_note_ids;
  std::function<decltype(::brisol::planning::reapply_journal)> reapply_journal;
  std::function<decltype(::brisol::planning::detect_external)> detect_external;
  std::function<decltype(::brisol::planning::expire_info_items)> expire_info_items;
  std::function<decltype(::brisol::planning::find_future_records)> find_future_records;
  std::function<decltype(::brisol::planning::defer_over_budget)> defer_over_budget;
  std::function<decltype(::brisol::planning::settle_all_cards)> settle_all_cards;
  std::function<decltype(::brisol::planning::approvals_proposed_today)> approvals_proposed_today;
  std::function<decltype(::brisol::planning::pending_increase_blocks)> pending_increase_blocks;
  std::function<decltype(::brisol::planning::run_events_phase)> run_events_phase;
  std::function<decltype(::brisol::planning::run_calendar_phase)> run_calendar_phase;
  std::function<decltype(::brisol::planning::build_scheduling_context)> build_scheduling_context;
  std::function<decltype(::brisol::planning::keep_plan_file)> keep_plan_file;
};

RankPasses default_rank_passes();

}  // namespace brisol::planning
