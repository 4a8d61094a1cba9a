// What the events phase keeps of the fetched campus events: the filter by run date, roster window
// and the student's `never` words; the reader of the roster state/events.md (the lines it
// accepts); the tag text the roster writer puts on each event line; the events still worth a
// card; and the order in which events are proposed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "campus/campus_event.hpp"
#include "campus/event_ledger.hpp"
#include "planning/today.hpp"

namespace brisol::campus {

struct EventFilterResult {
  std::vector<FeedEvent> kept;      // input order
  std::vector<FeedEvent> filtered;  // input order
};

// Over (ended by the run date's midnight), beyond the window, a multi-week all-day entry, a
// `never` word in the title, organizer or categories, or only restricted audiences: filtered.
EventFilterResult filter_events_by_interests(std::span<const FeedEvent> events,
                                             std::span<const std::string> never,
                                             std::int64_t roster_window_days,
                                             std::chrono::year_month_day run_date);

// The events listed in {vault}/state/events.md; empty when missing or unreadable.
std::vector<FeedEvent> read_event_roster(const std::filesystem::path& vault);

// Each tag followed by " · ": the organizer, "@ " and the location, "free food".
std::string format_event_tags(const FeedEvent& event);

// Events judged obligation or opportunity and not yet proposed, by start then title.
std::vector<FeedEvent> collect_relevant_events(std::span<const FeedEvent> events,
                                               const EventLedger& ledger);

// A relevant event as the day file and the console list it under "Coming up" (an empty location
// or organizer is none).
planning::ComingUpEvent coming_up_event(const FeedEvent& event);

// `days` later, or `at` itself when that leaves the calendar.
CivilDateTime plus_days_or_same(const CivilDateTime& at, std::int64_t days);

// Strength class: 0 "strong", 1 "mild", 2 no entry or any other text.
int event_strength_class(std::optional<std::string_view> strength_text);
// The order of the day's event proposals: strength class, start date (a missing one counts as
// 9999-12-31), start (a missing one as 1970-01-01 00:00:00), uid by bytes.
struct EventProposalKey {
  int strength_class = 2;
  std::optional<std::chrono::year_month_day> start_date;
  std::optional<std::chrono::local_time<std::chrono::nanoseconds>> start;
  std::string_view uid;
};
bool event_proposal_order(const EventProposalKey& a, const EventProposalKey& b);

// Proposal order: strength class (strong, mild, other), registration deadline (absent last),
// start (absent as 1970-01-01 00:00), uid by bytes. Views into the event: keep it alive.
struct EventProposalOrderKey {
  int strength_class = 2;
  std::chrono::year_month_day registration_deadline;
  CivilDateTime start;
  std::string_view uid;
};
EventProposalOrderKey event_proposal_key(const FeedEvent& event, const EventLedger& ledger);
bool event_proposal_key_less(const EventProposalOrderKey& a, const EventProposalOrderKey& b);

}  // namespace brisol::campus
