// The bodies of `runs step` (a step record added from outside a run) and `runs status` (runner
// health rows), returned to the shell as a CommandOutcome.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/outcome.hpp"

namespace brisol::shell {

// A "--counts" value: the name before the first "=" (may be empty) and a signed 64-bit decimal
// integer after it (optional sign, digits only); none otherwise.
std::optional<std::pair<std::string, std::int64_t>> parse_count_value(std::string_view value);

// Checks every --counts value first (a bad one is a usage error and nothing is written), then
// records the step at the current time: "recorded step {name} on {run_id}".
CommandOutcome run_runs_step(const std::filesystem::path& vault, std::string_view run_id,
                             std::string_view name, std::string_view result,
                             const std::vector<std::string>& counts, std::string_view message);

// One line per runner slot at the current time; a schedule error is a runtime error.
CommandOutcome run_runs_status(const std::filesystem::path& vault);

}  // namespace brisol::shell
