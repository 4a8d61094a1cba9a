// The info expiry pass of the rank run: open info items whose `expires` date lies before the run
// date are closed and archived as "system:expiry". The only pass whose failure stops the run.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "journal/journal.hpp"
#include "vault/actors.hpp"

namespace brisol::rank {

// One "expired info {} ({})" line per closed item, in path order; or the message of the first
// close that failed (items closed before it stay closed). An `expires` that does not read as a
// date never expires. An expired item left closed in info/ by a close whose archive step failed
// is archived; one a write left unfinished holds back is left for the roll-forward (closed again,
// its close would be journaled twice). `ctx` carries the actor "system:expiry".
std::expected<std::vector<std::string>, std::string> expire_info_items(
    const std::filesystem::path& vault, const std::chrono::year_month_day& today,
    const vault::WriteCtx& ctx, journal::Journal& journal);

}  // namespace brisol::rank
