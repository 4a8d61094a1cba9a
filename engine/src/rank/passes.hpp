// The call points of the rank run's passes and phases that live in their own modules: the passes
// before planning (unfinished writes, id repair, journal re-apply, external edits, info expiry and
// future records, in rank/), the card phase (in approvals/), the events and calendar phases (in
// campus/, calendar/ and commitments/), the scheduling context and the plan file. The run's
// `RunSteps` calls only these, through RankPasses, so that tests can run it over scripted passes.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "approvals/card_phase.hpp"
#include "approvals/pending_amendment.hpp"
#include "approvals/settlement_report.hpp"
#include "journal/journal.hpp"
#include "planning/plan_file.hpp"
#include "planning/scheduling.hpp"
#include "planning/today.hpp"
#include "rank/rank_hooks.hpp"
#include "text/civil.hpp"
#include "text/dates.hpp"
#include "text/json_fwd.hpp"
#include "vault/actors.hpp"

namespace brisol::rank {

// What the events phase hands on to the run.
struct EventsPhaseResult {
  std::vector<std::string> lines;                 // warnings, reported under "events"
  std::vector<planning::ComingUpEvent> relevant;  // for "Coming up"
  std::int64_t coming_up = 0;                     // number of relevant events
  std::int64_t cards_filed = 0;                   // added to the pending-cards count
  std::int64_t digest_events = 0;                 // events placed in the new digest card
};

// What the calendar and commitments phase hands on to the run.
struct CalendarPhaseResult {
  std::vector<std::string> lines;                        // warnings, reported under "calendar"
  std::vector<planning::CalendarEvent> calendar_events;  // occurrences from the run date on
  bool planning_day_present = false;                     // whether a planning-day note was loaded
};

using PassLines = std::vector<std::string>;
using Instant = std::chrono::system_clock::time_point;

// When the run started: its instant, and the point of the monotonic clock from which the run's
// time budgets are measured.
struct RunStart {
  Instant at;
  std::chrono::steady_clock::time_point clock;
};

// First of the passes before planning: finishes the writes a kill cut short after their records
// were journaled (notes/roll_forward.hpp), so that every later pass sees what the journal says.
PassLines finish_unfinished_writes(const std::filesystem::path& vault);
// Gives every note a unique valid id, as "system:idfix".
PassLines fix_note_ids(const std::filesystem::path& vault, const vault::WriteCtx& ctx,
                       journal::Journal& journal);
// After fix_note_ids: writes back engine changes a note lost (no journal records).
PassLines reapply_journal(const std::filesystem::path& vault, journal::Journal& journal);
// After reapply_journal: journals edits made outside the engine; keeps state/.journal-index.json.
PassLines detect_external(const std::filesystem::path& vault, journal::Journal& journal,
                          const std::string& run_id);
// After detect_external: closes info items whose `expires` has passed, as "system:expiry". The
// error is the message of the first close that failed; it stops the run.
std::expected<PassLines, std::string> expire_info_items(const std::filesystem::path& vault,
                                                        const Date& today,
                                                        const vault::WriteCtx& ctx,
                                                        journal::Journal& journal);
// Last of the passes before planning: the lines of journal records stamped more than five minutes
// ahead of the clock.
std::vector<std::string> find_future_records(journal::Journal& journal);

// The card phase (`RunSteps::settle_cards`): settles every card of approvals/ with the rank run's
// kind-rule table; the cards `held` names wait.
approvals::SettlementReport settle_all_cards(const std::filesystem::path& vault, const Date& today,
                                             const CivilDateTime& now, const vault::WriteCtx& ctx,
                                             journal::Journal& journal,
                                             const notes::HeldWrites& held);

// The events phase (`RunSteps::events_phase`): campus event feeds, the roster, event cards and the
// digest card within `budget`. The feed time budgets count on the run's clock from `run_start`.
// Adds nothing to the report itself; the run adds the result's counts.
EventsPhaseResult run_events_phase(const std::filesystem::path& vault, const Date& today,
                                   const vault::WriteCtx& ctx, std::int64_t budget,
                                   const RankHooks& hooks, const RunStart& run_start,
                                   journal::Journal& journal);
// The calendar phase (`RunSteps::calendar_phase`): calendars, series, commitments and commitment
// cards; may change the report's pending count and oldest days.
CalendarPhaseResult run_calendar_phase(const std::filesystem::path& vault, const Date& today,
                                       const vault::WriteCtx& ctx, const RankHooks& hooks,
                                       approvals::SettlementReport& report,
                                       journal::Journal& journal);
// After run_calendar_phase: the scheduling context: the whole week template over the calendar
// phase's events.
planning::SchedulingContext build_scheduling_context(const std::filesystem::path& vault,
                                                     const CalendarPhaseResult& calendar);

// The call points as one replaceable set, so that tests can run the whole orchestration over
// scripted passes. default_rank_passes() holds the functions above.
struct RankPasses {
  std::function<decltype(::brisol::rank::finish_unfinished_writes)> finish_unfinished_writes;
  std::function<decltype(::brisol::rank::fix_note_ids)> fix_note_ids;
  std::function<decltype(::brisol::rank::reapply_journal)> reapply_journal;
  std::function<decltype(::brisol::rank::detect_external)> detect_external;
  std::function<decltype(::brisol::rank::expire_info_items)> expire_info_items;
  std::function<decltype(::brisol::rank::find_future_records)> find_future_records;
  std::function<decltype(::brisol::approvals::defer_over_budget)> defer_over_budget;
  std::function<decltype(::brisol::rank::settle_all_cards)> settle_all_cards;
  std::function<decltype(::brisol::approvals::approvals_proposed_today)> approvals_proposed_today;
  std::function<decltype(::brisol::approvals::pending_increase_blocks)> pending_increase_blocks;
  std::function<decltype(::brisol::rank::run_events_phase)> run_events_phase;
  std::function<decltype(::brisol::rank::run_calendar_phase)> run_calendar_phase;
  std::function<decltype(::brisol::rank::build_scheduling_context)> build_scheduling_context;
  std::function<decltype(::brisol::planning::keep_plan_file)> keep_plan_file;
};

RankPasses default_rank_passes();

}  // namespace brisol::rank
