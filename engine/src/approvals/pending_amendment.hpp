// The day file's block for a pending amend card that makes a task more urgent: the card's age,
// the task it changes and how it moves the due date.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "approvals/settlement_report.hpp"

namespace brisol::approvals {

// The lines of one block ("- ⚠ **PENDING AMENDMENT** ({}d unactioned)" and its sub-lines).
std::vector<std::string> render_pending_amendment(const AmendmentSummary& amendment,
                                                  const std::filesystem::path& vault);

// The blocks of the report's amendments whose urgency is "increases", in report order.
std::vector<std::vector<std::string>> pending_increase_blocks(const SettlementReport& report,
                                                              const std::filesystem::path& vault);

}  // namespace brisol::approvals
