// The command line: the whole tree of subcommands and arguments, and reading the process
// arguments into one `Command`. This is the only place that knows the argument parser.
#pragma once

#include <array>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command.hpp"

namespace brisol::shell {

inline constexpr std::string_view kEngineVersion = "0.1.5";

// The values `--via` takes where the tree restricts it, in the order the help lists them.
inline constexpr std::array<std::string_view, 5> via_values = {"dashboard", "local-runner",
                                                               "cloud-routine", "cli", "external"};

// Reads the process arguments (`args[0]` is the program path). Returns the command, or the exit
// code to end with after the parser wrote help (0, standard output), the version (0) or an
// error, or a bare command's help (2, standard error).
std::expected<Command, int> parse_command_line(const std::vector<std::string>& args,
                                               std::ostream& out, std::ostream& err);

}  // namespace brisol::shell
