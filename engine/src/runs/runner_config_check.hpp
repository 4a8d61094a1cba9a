// The mistakes of config/runners.yaml, one line each (the forms of vault/config_check.hpp): a
// file that does not read as a mapping, and runner entries that `runs status` cannot use (no
// name, times that are not HH:MM, a zone that is not one, a grace that is not a number).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace brisol::runs {

std::vector<std::string> check_runner_config(const std::filesystem::path& vault);

}  // namespace brisol::runs
