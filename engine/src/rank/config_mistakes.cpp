/*
 * Gathers the lines of each configuration check into one list; a file with mistakes does not stop
 * the checks after it.
 */
#include "rank/config_mistakes.hpp"

#include "cloud/cloud_config.hpp"
#include "commitments/config_checks.hpp"
#include "runs/runner_config_check.hpp"
#include "vault/actors.hpp"
#include "vault/config_check.hpp"

namespace brisol::rank {

std::vector<std::string> config_mistakes(const std::filesystem::path& vault) {
  std::vector<std::string> out;
  auto add = [&out](std::vector<std::string> lines) {
    for (auto& line : lines) out.push_back(std::move(line));
  };
  // The text a write without --actor is refused with names the same mistake.
  if (auto actor = vault::read_human_actor(vault); !actor) out.push_back(actor.error());
  // Lines come out in the order of these calls, so a new check belongs at its file name's place.
  add(cloud::check_cloud_config(vault));
  add(commitments::check_ingest_config(vault));
  add(vault::check_planning_config(vault));
  add(runs::check_runner_config(vault));
  add(commitments::check_week_template(vault));
  return out;
}

}  // namespace brisol::rank
