// The settlement rules of the card kinds approvals/ itself settles: task and amend cards.
//   approved:      the rule run for an approved card of the kind
//   refusal:       the rule run for a rejected card before the driver archives it
//   before_expiry: the rule run before a pending card of the kind expires
#include "approvals/kind_rules.hpp"

#include "approvals/settle_task_cards.hpp"

namespace brisol::approvals {

void add_approval_kind_rules(KindRules& rules) {
  rules.approved.emplace("task", settle_task_card);
  rules.approved.emplace("amend", settle_amend_card);
  rules.refusal.emplace("amend", refuse_amend_card);
}

}  // namespace brisol::approvals
