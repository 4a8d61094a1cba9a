// The card phase of the rank run: today's pending cards beyond the daily approval budget are
// snoozed until tomorrow, then every card of approvals/ is settled into the run's report. Also
// the small readers of the card folders that the events phase and the console use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "approvals/settlement.hpp"
#include "journal/journal.hpp"
#include "text/civil.hpp"
#include "vault/actors.hpp"
#include "vault/vault.hpp"

namespace brisol::approvals {

// Snoozes today's pending cards beyond the budget until tomorrow (the soonest-expiring stay);
// returns the stems snoozed. The first failed write ends the deferral silently.
std::vector<std::string> defer_over_budget(const std::filesystem::path& vault, const Date& today,
                                           std::int64_t budget, const vault::WriteCtx& ctx,
                                           journal::Journal& journal);

// Settles every card of approvals/ in path order; fills oldest_days.
SettlementReport settle_all_cards(const std::filesystem::path& vault, const Date& today,
                                  const CivilDateTime& now, const vault::WriteCtx& ctx, journal::Journal& journal,
                                  const KindRules& rules);

// The weighted number of approval notes in approvals/ and archive/ proposed today.
std::int64_t approvals_proposed_today(const std::filesystem::path& vault, const Date& today);
// The same total over these notes only: any of them that is an approval note proposed today.
std::int64_t approvals_proposed_today_among(std::span<const std::filesystem::path> notes,
                                            const Date& today);

// The next path of the listing whose file name begins "events-digest-" and ends ".md".
std::optional<std::filesystem::path> next_events_digest_path(vault::FolderWalk& listing);

}  // namespace brisol::approvals
