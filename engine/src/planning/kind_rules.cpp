// The settlement rules of the card kinds this build settles. A module that settles a kind adds
// its rules here; a kind without its rule leaves its answered cards as they are, with a warning.
//   approved:      the rule run for an approved card of the kind
//   refusal:       the rule run for a rejected card before the driver archives it
//   before_expiry: the rule run before a pending card of the kind expires
#include "planning/settle_task_cards.hpp"
#include "planning/settlement.hpp"

namespace brisol::planning {

KindRules default_kind_rules() {
  KindRules rules;
  rules.approved.emplace("task", settle_task_card);
  rules.approved.emplace("amend", settle_amend_card);
  rules.refusal.emplace("amend", refuse_amend_card);
  // Commitment cards and event cards are settled by their own modules; not part of this build
  // yet.
  return rules;
}

}  // namespace brisol::planning
