/*
 * Passes the command's options to the coursework library and prints what comes back; on failure
 * this function writes nothing to standard output.
 */
#include "shell/grades_command.hpp"

#include <iostream>

#include "coursework/grades.hpp"

namespace brisol::shell {

int run_grades_command(const command::Grades& c) {
  const auto result = coursework::run_grades(c.vault, c.input, c.via, c.run_id);
  if (!result) {
    std::cerr << result.error() << "\n";
    std::cerr.flush();
    return 1;
  }
  for (const auto& line : *result) std::cout << line << "\n";
  std::cout.flush();
  return 0;
}

}  // namespace brisol::shell
