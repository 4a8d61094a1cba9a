// Readers of the commitment approval cards in approvals/ ("commitment-check" and
// "commitment-ask"): which series the change cards already propose, so the same series is not
// proposed twice.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace brisol::calendar {

// The `change.source_uid` texts of the commitment-check cards in approvals/ and archive/ that
// are neither superseded nor expired.
std::set<std::string> collect_change_card_uids(const std::filesystem::path& vault);

}  // namespace brisol::calendar
