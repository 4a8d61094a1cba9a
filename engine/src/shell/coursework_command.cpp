#include "shell/coursework_command.hpp"

#include "coursework/coursework_command.hpp"

namespace brisol::shell {

int run_coursework_command(const command::Coursework& c) {
  coursework::run_coursework(c.vault, c.dry_run, c.via, c.run_id);
  return 0;
}

}  // namespace brisol::shell
