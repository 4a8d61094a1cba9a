// The grades shell: runs the grades body and prints its lines (exit 0), or its message on
// standard error as it stands, "brisol-engine: " already in it (exit 1).
#pragma once

#include "shell/command.hpp"

namespace brisol::shell {

int run_grades_command(const command::Grades& command);

}  // namespace brisol::shell
