// The decisions panel and the rows made from pending approval cards: one scan of approvals/
// gives the decision cards with their counts and the daily card budget, and the amendment
// records behind the must-do amendment rows and the task rows' badges.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "console/surface_model.hpp"
#include "console/task_rows.hpp"
#include "text/civil.hpp"

namespace brisol::console {

struct ApprovalsScan {
  Decisions decisions;
  std::vector<AmendmentRecord> amendments;  // one per pending amend card, in path order
};

// Scans the cards directly in approvals/ against `today`. Snoozed cards due again count as
// pending, expired ones are dropped; an events digest counts its events instead of itself.
// `daily_budget` is the planning setting the cards proposed today are counted against.
ApprovalsScan scan_approvals(const std::filesystem::path& vault, const Date& today,
                             std::int64_t daily_budget);

// The first blank-line-separated paragraph of a card body that is not a heading, a checkbox or a
// code fence, on one line; empty when none qualifies.
std::string decision_why(std::string_view body);

// `first_proposed_at` text ascending (cards without one first), then slug.
bool decision_card_order(const DecisionCard& a, const DecisionCard& b);

// The rows of the amendments that make a task more urgent ("increases"), in their order: the
// target's title, the move of its due date and whether the card's `from` is stale.
std::vector<AmendmentRow> amendment_rows(const std::vector<AmendmentRecord>& amendments,
                                         const std::filesystem::path& vault);

}  // namespace brisol::console
