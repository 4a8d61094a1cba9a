// What a command body hands back to the shell and how the shell prints it.
#pragma once

#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace brisol::shell {

enum class CommandErrorKind {
  Usage,    // bad command-line input, or invalid input named on the command line: exit 2
  Runtime,  // the command's main input could not be processed: exit 1
};

struct CommandError {
  CommandErrorKind kind = CommandErrorKind::Runtime;
  std::string message;  // printed after "brisol-engine: "

  static CommandError usage(std::string message) {
    return {CommandErrorKind::Usage, std::move(message)};
  }
  static CommandError runtime(std::string message) {
    return {CommandErrorKind::Runtime, std::move(message)};
  }
  int exit_code() const { return kind == CommandErrorKind::Usage ? 2 : 1; }
  friend bool operator==(const CommandError&, const CommandError&) = default;
};

// Lines for standard output, or an error. Build the error side with
// `std::unexpected(CommandError::runtime("..."))`.
using CommandLines = std::vector<std::string>;
using CommandOutcome = std::expected<CommandLines, CommandError>;

inline CommandOutcome outcome_error(CommandError e) { return std::unexpected(std::move(e)); }

// Lines: each line and "\n" on `out`, 0. Error: "brisol-engine: {}" on `err`, 2 or 1.
int print_outcome(const CommandOutcome& outcome, std::ostream& out, std::ostream& err);
// The same on the process's standard output and standard error.
int print_outcome(const CommandOutcome& outcome);

// Writes "brisol-engine: {message}" and "\n" on standard error (the shell's one message form).
void print_error_line(std::string_view message);

// A vault-relative path as the note commands print it: every "/" written as a backslash.
std::string windows_path_text(std::string_view rel_path);

}  // namespace brisol::shell
