#include "rank/kind_rules.hpp"

#include "calendar/commitment_settlement.hpp"
#include "calendar/event_settlement.hpp"

namespace brisol::rank {

approvals::KindRules rank_kind_rules() {
  approvals::KindRules rules;
  approvals::add_approval_kind_rules(rules);
  calendar::add_event_kind_rules(rules);
  calendar::add_commitment_kind_rules(rules);
  return rules;
}

}  // namespace brisol::rank
