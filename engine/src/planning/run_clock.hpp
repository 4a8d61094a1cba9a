// The two clocks of a rank run, kept apart on purpose: `today` is the run date (the pinned
// --today date, else the current date in the operating system's zone) and `now` is the current
// instant as a civil date-time in the vault's zone. Near midnight they can name different days.
#pragma once

#include <filesystem>
#include <optional>

#include "planning/civil.hpp"

namespace brisol::planning {

// The current date in the operating system's zone (UTC when that zone cannot be read).
Date system_zone_today();

// The current instant as a civil date-time in the vault's zone.
DateTime vault_now(const std::filesystem::path& vault);

struct RunClock {
  Date today;
  DateTime now;
};
RunClock run_clock(const std::filesystem::path& vault, const std::optional<Date>& pinned_today);

}  // namespace brisol::planning
