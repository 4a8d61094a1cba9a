// The events phase of the rank run: the enabled campus event feeds fetched and filtered by the
// student's interests, the verdict ledger re-read and the answers on settled cards carried into
// it, the roster state/events.md rewritten, and the day's event cards and events digest filed
// within the run's approval budget. Every problem is a warning line; the phase never stops the
// run.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "campus/campus_event.hpp"
#include "campus/event_ledger.hpp"
#include "campus/events_config.hpp"
#include "cloud/feed_fetchers.hpp"
#include "journal/journal.hpp"
#include "text/civil.hpp"
#include "vault/actors.hpp"

namespace brisol::campus {

struct EventsPhaseInput {
  Date today;
  vault::WriteCtx ctx;             // the run's context as "agent:events"
  std::int64_t budget = 0;  // cards that may still be proposed today
  cloud::FeedFetcher* fetcher = nullptr;
  std::chrono::system_clock::time_point run_start;
  std::function<std::chrono::milliseconds()> elapsed;  // the run's clock since its start
};

struct EventsPhaseOutcome {
  std::vector<std::string> lines;   // warnings, in the order they arose
  std::vector<FeedEvent> relevant;  // judged relevant after the cards, by start
  std::int64_t cards_filed = 0;
  std::int64_t digest_events = 0;
};

EventsPhaseOutcome run_events_phase(const std::filesystem::path& vault,
                                    const EventsPhaseInput& input, journal::Journal& journal);

// Records on each kept event of an answered series (unsure in the ledger, no answer yet) the
// series' answer, and takes it into `ledger`; failures go to `messages`.
void append_answered_series_verdicts(const std::filesystem::path& vault,
                                     std::span<const FeedEvent> kept, EventLedger& ledger,
                                     const Date& today, std::vector<std::string>& messages);

// The text of state/events.md (LF line ends; written with CR LF).
std::string render_event_roster(std::span<const FeedEvent> kept,
                                std::span<const FeedEvent> filtered, const EventLedger& ledger,
                                const EventsConfig& config, const Date& today);

// Files today's events digest of opportunities within `allowance`; returns the number of events
// it lists (0 when none was made).
std::int64_t write_events_digest(const std::filesystem::path& vault,
                                 std::span<const FeedEvent> kept, const EventLedger& ledger,
                                 const EventsConfig& config, const Date& today,
                                 std::int64_t allowance, const vault::WriteCtx& ctx, journal::Journal& journal);

// Feed text made safe for one line of the roster or the digest: line breaks and the other C0
// controls become blanks, nothing else changes.
std::string one_line_feed_text(std::string_view text);

}  // namespace brisol::campus
