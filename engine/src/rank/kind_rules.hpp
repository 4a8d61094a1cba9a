// The table of approval-card kind rules the rank run settles with, assembled from the rules each
// folder that files cards defines (approvals/ for task and amend cards, campus/ for the events
// digest and the event cards, commitments/ for commitment cards).
#pragma once

#include "approvals/settlement.hpp"

namespace brisol::rank {

approvals::KindRules rank_kind_rules();

}  // namespace brisol::rank
