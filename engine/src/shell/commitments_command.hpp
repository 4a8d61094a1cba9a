// The commitments shell: the console's commitments screen. Without --confirm it reads the
// calendars, refreshes the series file and prints the current proposals (lines, or one JSON
// document); it always exits 0. With --confirm FILE it applies the student's answers (new
// commitments, decline markers, the planning window) and prints a JSON summary; bad input
// stops it with exit 2 before anything is written.
#pragma once

#include "shell/command.hpp"

namespace brisol::shell {

int run_commitments_command(const command::Commitments& command);

}  // namespace brisol::shell
