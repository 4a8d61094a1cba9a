/*
 * Builds a new rule table on each call, to which approvals, campus and commitments add their rules
 * in that order.
 */
#include "rank/kind_rules.hpp"

#include "approvals/kind_rules.hpp"
#include "campus/event_settlement.hpp"
#include "commitments/commitment_settlement.hpp"

namespace brisol::rank {

approvals::KindRules rank_kind_rules() {
  approvals::KindRules rules;
  approvals::add_approval_kind_rules(rules);
  campus::add_event_kind_rules(rules);
  commitments::add_commitment_kind_rules(rules);
  return rules;
}

}  // namespace brisol::rank
