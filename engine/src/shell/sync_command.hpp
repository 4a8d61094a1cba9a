// The `sync` command's shell: the vault lock, the account and session, the exchange, the status
// file and the printed lines. It always exits 0; what went wrong is in its lines and the status.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "shell/command.hpp"

namespace brisol::shell {

// The lines of one sync run (the status file is saved when the run held the lock).
std::vector<std::string> sync_command_lines(const command::Sync& c);

// Prints the lines; 0.
int run_sync_command(const command::Sync& c);

}  // namespace brisol::shell
