// The card phase of the rank run: today's pending cards beyond the daily approval budget are
// snoozed until tomorrow, then every card of approvals/ is settled into the run's report. Also
// the small readers of the card folders that the events phase and the console use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "approvals/settlement.hpp"
#include "journal/journal.hpp"
#include "notes/held_writes.hpp"
#include "text/civil.hpp"
#include "vault/actors.hpp"
#include "vault/vault.hpp"

namespace brisol::approvals {

// Which cards wait for the writes left unfinished in state/ (notes::held_writes): a card waits
// when a held copy names the card (or its name in archive/), its `target`, or a note not yet in
// the vault in a folder where the card's rule makes notes; when state/ or a copy could not be
// read, every card waits.
class HeldCards {
 public:
  // A target named by id is the note the id repair keeps, which `journal` tells.
  HeldCards(const std::filesystem::path& vault, journal::Journal& journal,
            const notes::HeldWrites& held);
  // The copy ("state/{name}") the card `name` of approvals/ waits for, or nothing.
  std::optional<std::string> waits_for(std::string_view name, const YamlValue& card) const;

 private:
  const std::filesystem::path& vault_;
  journal::Journal& journal_;
  const notes::HeldWrites& held_;
  std::map<std::string, std::string, std::less<>> new_in_;  // folder → a copy making a note there
};

// Snoozes today's pending cards beyond the budget until tomorrow (the soonest-expiring stay);
// returns the stems snoozed. The first failed write ends the deferral silently. A card `held`
// names (HeldCards) is left as it is.
std::vector<std::string> defer_over_budget(const std::filesystem::path& vault, const Date& today,
                                           std::int64_t budget, const vault::WriteCtx& ctx,
                                           journal::Journal& journal,
                                           const notes::HeldWrites& held);

// Settles every card of approvals/ in path order; fills oldest_days. A card `held` names
// (HeldCards) is left as it is, with its line in `waiting`.
SettlementReport settle_all_cards(const std::filesystem::path& vault, const Date& today,
                                  const CivilDateTime& now, const vault::WriteCtx& ctx,
                                  journal::Journal& journal, const KindRules& rules,
                                  const notes::HeldWrites& held = {});

// The weighted number of approval notes in approvals/ and archive/ proposed today.
std::int64_t approvals_proposed_today(const std::filesystem::path& vault, const Date& today);
// The same total over these notes only: any of them that is an approval note proposed today.
std::int64_t approvals_proposed_today_among(std::span<const std::filesystem::path> notes,
                                            const Date& today);

// The next path of the listing whose file name begins "events-digest-" and ends ".md".
std::optional<std::filesystem::path> next_events_digest_path(vault::FolderWalk& listing);

}  // namespace brisol::approvals
