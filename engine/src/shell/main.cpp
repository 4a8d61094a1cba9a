// Entry point of brisol-engine: read the command line, run one command, exit with its code.
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/process_start.hpp"
#include "platform/zone_preload.hpp"
#include "shell/command_tree.hpp"
#include "shell/dispatch.hpp"
#include "shell/outcome.hpp"
#include "shell/rank_command.hpp"
#include "text/zone_database.hpp"
#include "vault/config.hpp"

namespace {

// The zone the command's vault names, when it has a vault and its config/ingest.yaml names one.
std::string vault_zone_name(const brisol::shell::Command& command) {
  const std::optional<std::filesystem::path> vault = std::visit(
      [](const auto& c) -> std::optional<std::filesystem::path> { return c.vault; }, command);
  if (!vault) return {};
  return brisol::vault::read_ingest_timezone_name(*vault).value_or("");
}

}  // namespace

int main(int argc, char** argv) {
  brisol::platform::prepare_process();
  // Read while the command line is parsed and git asked; the check below waits for it.
  const brisol::platform::ZoneDatabasePreload zones_loading;
  const std::vector<std::string> args = brisol::platform::command_line_arguments(argc, argv);
  auto command = brisol::shell::parse_command_line(args, std::cout, std::cerr);
  if (!command) return command.error();
  // A rank run's first question goes to git: asked now, git answers while the zone database loads.
  auto revision = brisol::shell::ask_revision_early(*command);
  // Every command tells dates in a zone: without the database, or with a copy of it that lacks
  // zones its release has, it stops here, not on a null zone or in another zone.
  if (auto zones = brisol::check_time_zone_database(); !zones) {
    brisol::shell::print_error_line(
        brisol::zone_database_error_line(zones.error(), vault_zone_name(*command)));
    return 1;
  }
  try {
    return brisol::shell::dispatch(*command, std::move(revision));
  } catch (const std::exception& e) {
    // Bodies return errors as values; this only keeps a stray exception from aborting silently.
    brisol::shell::print_error_line(e.what());
    return 1;
  }
}
