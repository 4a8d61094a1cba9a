// The `judge` command's shell: builds the run's options, loads the session, and runs the judge
// body, or without a session the task enrichment pass alone with no service behind it. Always
// exits 0; what was skipped is named in the lines.
#pragma once

#include <string>
#include <vector>

#include "shell/command.hpp"

namespace brisol::shell {

std::vector<std::string> judge_command_lines(const command::Judge& c);

// Prints the lines; 0.
int run_judge_command(const command::Judge& c);

}  // namespace brisol::shell
