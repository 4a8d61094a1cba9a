// The panels that look back at what happened: the notes closed in the last week (from the
// journal) and the recent runs with the expected runner slots (from the runs ledger and runner
// health).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "console/surface_model.hpp"
#include "journal/journal.hpp"
#include "text/zone_fwd.hpp"

namespace brisol::console {

inline constexpr std::size_t kRecentRunLimit = 10;

// One row per note path closed (deleted, progress set to the integer 100, status set to done or
// archived) in the seven days before `now`, in the order paths first close, each with the values
// of its last closing record. The journal keeps the warnings of its read.
std::vector<ClosedRow> closed_this_week(journal::Journal& journal, std::chrono::system_clock::time_point now,
                                        const date::time_zone* zone);

// The runs of the last 48 hours newest started first (at most kRecentRunLimit), the runner
// slots of runner health, and the count of what needs a look.
RunsPanel runs_panel(const std::filesystem::path& vault, std::chrono::system_clock::time_point now,
                     const date::time_zone* zone);

// Adds the texts of `more` that `into` does not hold yet, in their order.
void add_new_warnings(std::vector<std::string>& into, const std::vector<std::string>& more);

}  // namespace brisol::console
