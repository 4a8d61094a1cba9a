// Dispatch: runs the body of the parsed command and turns its result into the exit code.
#pragma once

#include <string_view>

#include "shell/command.hpp"

namespace brisol {

// Runs the command's body; returns the process exit code (0, 1 or 2).
int dispatch(const Command& command);

// A command whose body is not part of this build: says so on standard error, exit 1.
int not_available(std::string_view command_name);

}  // namespace brisol
