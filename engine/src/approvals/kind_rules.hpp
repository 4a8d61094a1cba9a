// The settlement rules of the card kinds approvals/ itself settles: task and amend cards.
#pragma once

#include "approvals/settlement.hpp"

namespace brisol::approvals {

// The rules of the kinds approvals/ itself settles (task and amend cards). The rank run
// assembles the whole table from these and the rules of the folders that file other kinds.
void add_approval_kind_rules(KindRules& rules);

}  // namespace brisol::approvals
