// What the process sets up before it reads its command line: the arguments as UTF-8 text, the
// standard streams writing the bytes given to them, and where the zone database is read from.
#pragma once

#include <string>
#include <vector>

namespace brisol::platform {

// Called once, first thing in main.
void prepare_process();

// The process's arguments as UTF-8 text (the program path first).
std::vector<std::string> command_line_arguments(int argc, char** argv);

}  // namespace brisol::platform
