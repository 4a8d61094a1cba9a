// Event cards: the approval cards that ask the student about judged campus events. event-accept
// cards carry obligations and (when event cards are on) opportunities, event-check cards the
// events the judgment was unsure about. One card covers one event and up to 19 later ones of the
// same series ("Also on:"). This module picks the events due a card today, writes the cards and
// marks their events proposed in the ledger; it also words an event's when-line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "approvals/card_notes.hpp"
#include "campus/campus_event.hpp"
#include "campus/event_ledger.hpp"
#include "campus/events_config.hpp"
#include "journal/journal.hpp"
#include "text/civil.hpp"
#include "vault/actors.hpp"

namespace brisol::campus {

struct EventCardKind {
  EventVerdict verdict;
  std::string_view card_kind;
  std::string_view file_prefix;
  std::string_view title_prefix;
  std::string_view lead;
  std::string_view instruction;
  std::int64_t per_day = 3;
  bool booking_window = true;  // false: the horizon window
  bool lead_with_why = true;
  bool buttons = false;
  bool roster_events = false;
  bool proposal_order = false;
  bool expiry_capped = false;
};

const EventCardKind& obligation_card_kind();
const EventCardKind& opportunity_card_kind();
const EventCardKind& unsure_card_kind();

// One card's events: the first and up to 19 further events of its series.
struct EventCardGroup {
  FeedEvent first;
  std::vector<FeedEvent> further;
};

// The groups due a card of `kind` today, at most what is left of the kind's 3 cards a day and of
// `allowance`. A group whose card file name is carried by a file of `unread` counts as asked.
std::vector<EventCardGroup> select_card_events(
    const std::filesystem::path& vault, const EventCardKind& kind,
    std::span<const FeedEvent> events, const EventLedger& ledger, const EventsConfig& config,
    const Date& run_date, std::int64_t allowance, const approvals::UnreadCards& unread = {});

// Writes one card per group into approvals/ and marks its events proposed; returns the
// vault-relative paths of the cards written. Failures leave the card (or line) out silently.
std::vector<std::string> write_event_cards(const std::filesystem::path& vault,
                                           const EventCardKind& kind,
                                           std::span<const EventCardGroup> groups,
                                           const EventLedger& ledger, const Date& run_date,
                                           const vault::WriteCtx& ctx, journal::Journal& journal);

// Selects and writes the cards of an obligation verdict, or of an opportunity verdict when event
// cards are on; any other verdict writes nothing. Returns the number of cards written.
std::int64_t propose_event_cards(const std::filesystem::path& vault,
                                 std::span<const FeedEvent> events, const EventLedger& ledger,
                                 const EventsConfig& config, const Date& run_date,
                                 std::int64_t allowance, EventVerdict verdict,
                                 const vault::WriteCtx& ctx, journal::Journal& journal,
                                 const approvals::UnreadCards& unread = {});

// "Wed 5 Mar 6–7:30pm", "Wed 5 Mar 11am–1pm", "Wed 5 Mar – Fri 7 Mar", "Wed 5 Mar".
std::string format_event_when(const FeedEvent& event);
// The first date an event may be proposed: its start date less `horizon_days` (the start date
// when that leaves the calendar), or three days before its registration deadline when the event
// needs registration and that is earlier.
Date event_proposal_date(const FeedEvent& event, std::int64_t horizon_days);

// The first 40 characters of the title's slug, trailing "-" removed (card and task file names).
std::string short_event_slug(std::string_view title);

// "Mon 6 Oct".
std::string format_event_date(const Date& date);

}  // namespace brisol::campus
