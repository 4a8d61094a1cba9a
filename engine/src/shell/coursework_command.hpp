// The shell of `coursework`: the body prints its own lines; the command always exits 0, so the
// app's scheduler never retries a run that met a site failure.
#pragma once

#include "shell/command.hpp"

namespace brisol::shell {

int run_coursework_command(const command::Coursework& c);

}  // namespace brisol::shell
