// The carry pass: the student's answers on settled event cards carried forward to the events the
// feeds deliver later. An accepted event-accept card (or an executed event-check card) books
// every later occurrence of its series as a commitment with a carry line in the ledger; a
// rejected one declines them; an accepted all-day event whose dates moved gets its new dates.
// It never stops the run: every problem is a warning, and a second run repeats nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "campus/campus_event.hpp"
#include "campus/event_card_readers.hpp"
#include "campus/event_ledger.hpp"
#include "commitments/commitments.hpp"
#include "journal/journal.hpp"
#include "text/civil.hpp"
#include "text/yaml_value.hpp"
#include "vault/actors.hpp"

namespace brisol::campus {

struct CarryOutcome {
  std::int64_t lines_written = 0;  // declined and verdict lines appended
  std::vector<std::string> warnings;
};

// Per series_uid: the card that accepted it.
struct AcceptedSeries {
  std::string card_id;  // note id or empty
  std::string file_name;
  EventVerdict verdict = EventVerdict::Obligation;
  bool opportunity = false;
  std::set<std::string> event_uids;
};

// Carries settled answers to `events` (roster read-backs ignored), updating `ledger` with every
// line written.
CarryOutcome carry_event_verdicts(const std::filesystem::path& vault,
                                  std::span<const FeedEvent> events, EventLedger& ledger,
                                  const Date& run_date, const vault::WriteCtx& ctx, journal::Journal& journal);

// A declined line for `uid` unless the ledger already declines it; 1 when written.
int append_carry_declined_line(const std::filesystem::path& vault, std::string_view uid,
                               EventLedger& ledger, const Date& run_date,
                               std::vector<std::string>& warnings);

// The carry line booking `event` under the accepted card; true when written. A card without a
// note id warns once per file (remembered in `warned_files`) and writes nothing.
bool append_carry_verdict_lines(const std::filesystem::path& vault, const FeedEvent& event,
                                const AcceptedSeries& accepted, const Date& run_date,
                                std::set<std::string>& warned_files,
                                std::vector<std::string>& warnings);

// Reloads the ledger file and copies the entries of `uids` it holds into `ledger`.
void refresh_ledger_entries(const std::filesystem::path& vault, std::span<const std::string> uids,
                            EventLedger& ledger);

// The commitment mapping of an event as one weekly slot on its start day; nothing for an event
// that covers whole days or a single day.
std::optional<YamlValue> draft_event_commitment(const EventFields& event,
                                                commitments::CommitmentLevel level);

}  // namespace brisol::campus
