// What settling the cards of approvals/ found in one rank run: the cards executed, expired, woken
// and rejected, the warnings, the pending amend cards and the counts the day file and the run's
// summary show. The card phase fills it; the events and calendar phases add to its counts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text/json_value.hpp"

namespace brisol::approvals {

// One pending amend card as the day file and the console show it.
struct AmendmentSummary {
  std::string target;   // the card's `target` text when truthy, else empty
  std::string title;    // the card's `title` text when truthy, else the card stem
  std::string urgency;  // "increases", "decreases" or "neutral"
  std::string card;     // the card stem
  std::int64_t age_days = 0;
  JsonValue changes;  // the card's `changes` as JSON when a mapping, else null
};

struct SettlementReport {
  std::vector<std::string> executed;  // stems ("{stem} ({n} events)" for an events digest)
  std::vector<std::string> expired;
  std::vector<std::string> woken;
  std::vector<std::string> rejected;
  std::vector<std::string> warnings;  // each names the card's file name
  // "approvals/{name} waits for state/{copy}": cards left as they are for a held copy.
  std::vector<std::string> waiting;
  std::vector<AmendmentSummary> amendments;
  std::int64_t pending_cards = 0;  // pending cards other than events digests
  std::int64_t oldest_days = 0;
  std::int64_t calendar_events = 0;  // approved calendar-event cards seen
  std::int64_t digest_events = 0;    // summed weight of the pending events digests
};

}  // namespace brisol::approvals
