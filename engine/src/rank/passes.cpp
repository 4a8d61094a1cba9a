// The call points that fit another folder's phase to the rank run (the events and calendar
// phases, the scheduling context, the card settlement with the run's kind rules, the roll-forward),
// and default_rank_passes, which gathers every call point.
#include "rank/passes.hpp"

#include <algorithm>
#include <iterator>

#include "approvals/card_phase.hpp"
#include "approvals/pending_amendment.hpp"
#include "calendar/calendar_pass.hpp"
#include "calendar/series_extraction.hpp"
#include "campus/event_filter.hpp"
#include "campus/events_phase.hpp"
#include "commitments/commitments_phase.hpp"
#include "commitments/series_file.hpp"
#include "commitments/week_template.hpp"
#include "notes/roll_forward.hpp"
#include "platform/platform.hpp"
#include "rank/external_edits.hpp"
#include "rank/future_records.hpp"
#include "rank/id_repair.hpp"
#include "rank/info_expiry.hpp"
#include "rank/kind_rules.hpp"
#include "rank/phase_inputs.hpp"
#include "rank/reapply.hpp"
#include "vault/config.hpp"

namespace brisol::rank {
using namespace ::brisol::approvals;

namespace fs = std::filesystem;

// --- the passes before planning: id repair, re-apply, external edits, info expiry, future records
// fix_note_ids, reapply_journal, detect_external, expire_info_items and find_future_records
// live in rank/id_repair, rank/reapply, rank/external_edits, rank/info_expiry and
// rank/future_records.

// --- the card phase: approvals/card_phase.cpp, approvals/pending_amendment.cpp ----------------

// --- the events and calendar phases, the scheduling context (the plan file is plan_file.cpp) ---

EventsPhaseResult run_events_phase(const fs::path& vault, const Date& today,
                                   const vault::WriteCtx& ctx, std::int64_t budget,
                                   const RankHooks& hooks, const RunStart& run_start,
                                   journal::Journal& journal) {
  campus::EventsPhaseInput input{
      .today = today,
      .ctx = ctx,
      .budget = budget,
      .fetcher = hooks.event_fetcher.get(),
      .run_start = run_start.at,
      // The run's clock: the 180 seconds per run include what the earlier passes spent.
      .elapsed =
          [start = run_start.clock] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                platform::read_elapsed_clock(start));
          },
  };
  campus::EventsPhaseOutcome phase = campus::run_events_phase(vault, input, journal);
  EventsPhaseResult out;
  out.lines = std::move(phase.lines);
  out.coming_up = static_cast<std::int64_t>(phase.relevant.size());
  out.cards_filed = phase.cards_filed;
  out.digest_events = phase.digest_events;
  for (const campus::FeedEvent& event : phase.relevant) {
    out.relevant.push_back(campus::coming_up_event(event));
  }
  return out;
}

// The calendar pass, the series of the feeds it fetched merged into the series file, then the
// commitments and their cards.
CalendarPhaseResult run_calendar_phase(const fs::path& vault, const Date& today,
                                       const vault::WriteCtx& ctx, const RankHooks& hooks,
                                       SettlementReport& report, journal::Journal& journal) {
  calendar::CalendarPassResult pass =
      calendar::run_calendar_pass(vault, today, hooks.calendar_fetcher.get());
  CalendarPhaseResult out;
  out.lines = std::move(pass.warnings);
  out.calendar_events = std::move(pass.events);
  const FetchedFeeds fetched = hooks.fetched_feeds ? *hooks.fetched_feeds : FetchedFeeds{};
  calendar::SeriesExtraction series =
      calendar::extract_calendar_series(vault, fetched, vault::vault_time_zone(vault), today);
  std::ranges::move(series.warnings, std::back_inserter(out.lines));
  brisol::commitments::SeriesFileRead file =
      brisol::commitments::update_series_file(vault, series.reads, today);
  brisol::commitments::CommitmentsPhaseInput input{
      .today = today,
      .ctx = ctx,
      .approval_budget =
          vault::read_planning_config(vault / "config" / "planning.yaml").daily_approval_budget,
      .series = std::move(file.file),
      .series_failed = brisol::commitments::series_file_failed(file),
  };
  for (const auto& read : series.reads) input.calendars_read.insert(read.name);
  std::ranges::move(file.warnings, std::back_inserter(out.lines));

  brisol::commitments::CommitmentsPhaseOutcome commitments =
      brisol::commitments::run_commitments_phase(vault, input, journal);
  std::ranges::move(commitments.lines, std::back_inserter(out.lines));
  out.planning_day_present = commitments.commitments.planning_day.has_value();
  report.pending_cards += commitments.cards_filed - commitments.pending_superseded;
  if (commitments.oldest_pending_days) report.oldest_days = *commitments.oldest_pending_days;
  return out;
}

SchedulingContext build_scheduling_context(const fs::path& vault,
                                           const CalendarPhaseResult& calendar) {
  return brisol::commitments::scheduling_context_of(
      brisol::commitments::load_week_template(vault, calendar.calendar_events));
}

SettlementReport settle_all_cards(const fs::path& vault, const Date& today,
                                  const CivilDateTime& now, const vault::WriteCtx& ctx,
                                  journal::Journal& journal, const notes::HeldWrites& held) {
  return approvals::settle_all_cards(vault, today, now, ctx, journal, rank_kind_rules(), held);
}

PassLines finish_unfinished_writes(const std::filesystem::path& vault) {
  return notes::finish_unfinished_writes(vault);
}

RankPasses default_rank_passes() {
  return RankPasses{
      .finish_unfinished_writes = finish_unfinished_writes,
      .fix_note_ids = fix_note_ids,
      .reapply_journal = reapply_journal,
      .detect_external = detect_external,
      .expire_info_items = expire_info_items,
      .find_future_records = find_future_records,
      .defer_over_budget = defer_over_budget,
      .settle_all_cards = settle_all_cards,
      .approvals_proposed_today = approvals_proposed_today,
      .pending_increase_blocks = pending_increase_blocks,
      .run_events_phase = run_events_phase,
      .run_calendar_phase = run_calendar_phase,
      .build_scheduling_context = build_scheduling_context,
      .keep_plan_file = planning::keep_plan_file,
  };
}

}  // namespace brisol::rank
