#include "shell/coursework_command.hpp"

#include <fmt/format.h>

#include <iostream>
#include <optional>

#include "coursework/coursework_command.hpp"
#include "vault/run_lock.hpp"

namespace brisol::shell {

int run_coursework_command(const command::Coursework& c) {
  // One run at a time for the whole run; a dry run writes nothing and needs no lock.
  std::optional<vault::RunLock> run_lock;
  if (!c.dry_run) {
    auto taken = vault::take_run_lock(c.vault);
    if (!taken) {
      std::cout << fmt::format("coursework: skipped ({})\n", taken.error().text);
      std::cout.flush();
      return 0;
    }
    run_lock.emplace(std::move(*taken));
  }
  coursework::run_coursework(c.vault, c.dry_run, c.via, c.run_id);
  return 0;
}

}  // namespace brisol::shell
