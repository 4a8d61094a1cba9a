// What a command body hands back to the shell, how the shell prints it, and the small shared
// texts of the command line: the quoted form of a given value, the rank run's errors and the
// run-id shape.
#pragma once

#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brisol {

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

// The quoted form of a value given on the command line: between double quotes, with `\"`, `\\`,
// `\t`, `\r`, `\n`, `\0`, and `\u{hex}` for other unprintable characters and combining marks.
std::string quoted(std::string_view text);

// Errors of the rank run.
struct RankErrorBadRunId {
  std::string given;
};
struct RankErrorBadDate {
  std::string given;
};
struct RankErrorIo {
  std::string message;
};
// An unexpected failure inside the run (not a file-system or I/O error).
struct RankErrorInternal {
  std::string message;
};
using RankError = std::variant<RankErrorBadRunId, RankErrorBadDate, RankErrorIo, RankErrorInternal>;

// The displayed text of a rank error (given values in quoted form).
std::string format_rank_error(const RankError& error);
// "BadRunId", "BadDate", "Io" or "Internal": the variant's name as run records write it.
std::string_view rank_error_name(const RankError& error);
// 2 for BadRunId and BadDate, 1 for Io and Internal.
int rank_error_exit_code(const RankError& error);

// The shape a run id given to `rank` must have (matched against the whole text).
inline constexpr std::string_view RUN_ID_PATTERN =
    R"(^[a-z][a-z-]*-\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$)";
// Whether `run_id` has that shape (the pattern is compiled once per process).
bool is_valid_run_id(std::string_view run_id);

}  // namespace brisol
