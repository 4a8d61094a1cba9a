#include "rank/kind_rules.hpp"

namespace brisol::rank {

approvals::KindRules rank_kind_rules() {
  approvals::KindRules rules;
  approvals::add_approval_kind_rules(rules);
  return rules;
}

}  // namespace brisol::rank
