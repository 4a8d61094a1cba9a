/*
 * Writes a command's outcome to the output or error stream and returns the exit code; the stream
 * parameters let tests capture what the short overload sends to the process's own streams.
 */
#include "shell/outcome.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>

namespace brisol::shell {

int print_outcome(const CommandOutcome& outcome, std::ostream& out, std::ostream& err) {
  if (!outcome) {
    err << "brisol-engine: " << outcome.error().message << "\n";
    err.flush();
    return outcome.error().exit_code();
  }
  // An empty list writes nothing at all and still returns 0.
  for (const auto& line : *outcome) out << line << "\n";
  out.flush();
  return 0;
}

int print_outcome(const CommandOutcome& outcome) {
  return print_outcome(outcome, std::cout, std::cerr);
}

void print_error_line(std::string_view message) {
  std::cerr << "brisol-engine: " << message << "\n";
  std::cerr.flush();
}

std::string windows_path_text(std::string_view rel_path) {
  std::string out(rel_path);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

}  // namespace brisol::shell
