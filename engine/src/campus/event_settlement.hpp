// Settling the answered cards of the events side: the daily events digest (ticked lines become
// calendar-event cards, the rest are declined), event-check cards (the answer goes into the
// ledger, an approved one books the event) and event-accept cards (an approved one books its
// events as commitments and files a registration task; a rejected one declines them). The rules
// plug into the rank run's kind-rule table.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "approvals/settlement.hpp"
#include "commitments/commitments.hpp"
#include "journal/journal.hpp"
#include "text/civil.hpp"
#include "text/yaml_value.hpp"
#include "vault/actors.hpp"
#include "vault/write_error.hpp"

namespace brisol::campus {

// A ticked digest line: the box holds x or X and the line ends with the uid in backticks.
inline constexpr std::string_view CHECKED_LINE_PATTERN = R"(^- \[[xX]\] .*`([^`]+)`\s*$)";

struct DigestOutcome {
  std::int64_t carded = 0;
  std::int64_t declined = 0;
  std::vector<std::string> warnings;
  // A card of approvals/ or archive/ could not be read just now ("{file}: it could not be read
  // ({reason})"): whether a ticked event has its calendar-event card is unknown, so nothing was
  // written and the digest waits for a later run.
  std::optional<std::string> unread;
};

// Approve: ticked events get a calendar-event card (unless one exists), the others a declined
// line. Otherwise every event is declined. `name` is the card's file name.
std::expected<DigestOutcome, vault::WriteError> settle_events_digest(
    const std::filesystem::path& vault, std::string_view name, const YamlValue& frontmatter,
    std::string_view body, const Date& run_date, bool approve, const vault::WriteCtx& ctx,
    journal::Journal& journal);

// Appends the answered line ("obligation" or "drop") of every event of an event-check card, by
// the person who set the card's status ("unknown" without such a journal record).
std::expected<void, vault::WriteError> append_event_check_verdicts(
    const std::filesystem::path& vault, const YamlValue& card, std::string_view verdict,
    const Date& run_date, journal::Journal& journal);

// What booking an accepted event came to. `unread`: a note of commitments/, tasks/ or archive/
// could not be read just now ("{file}: it could not be read ({reason})"), so whether the events
// are booked already is unknown and nothing was written; the card waits for a later run.
// Otherwise `warnings`, none when the card has no usable `instances`.
struct EventBooking {
  std::optional<std::vector<std::string>> warnings;
  std::optional<std::string> unread;
};

// Books the card's `instances` as commitments at `level` (and a registration task for the card's
// own event when it needs one).
std::expected<EventBooking, vault::WriteError> book_accepted_event(
    const std::filesystem::path& vault, const YamlValue& card, commitments::CommitmentLevel level,
    const Date& run_date, const vault::WriteCtx& ctx, journal::Journal& journal);

// Registers the rules of events-digest, event-check and event-accept cards.
void add_event_kind_rules(approvals::KindRules& rules);

}  // namespace brisol::campus
