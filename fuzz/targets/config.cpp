// The configuration readers over the same bytes as config/ingest.yaml, config/planning.yaml and
// config/actor.yaml: never a crash, never a failure where the readers promise none, and every
// mistake the planning check names is one line naming its file.
#include "vault/config.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "vault/actors.hpp"
#include "vault/config_check.hpp"

using namespace brisol;

// Writes the same bytes to all three config files in the scratch vault, then runs the readers over
// that folder one by one. The writes come first because the readers take paths, not text, and each
// input overwrites the files of the one before. A reader may refuse the input where its result is
// tested first; what it does return must hold the checked properties.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto vault = fuzz::scratch_dir() / "vault";
  for (const char* name : {"ingest.yaml", "planning.yaml", "actor.yaml"}) {
    fuzz::write_bytes(vault / "config" / name, input);
  }
  auto ingest = vault::read_ingest_config(vault);
  if (ingest) {
    fuzz::check(ingest->mapping.is_mapping(), "ingest config is not a mapping");
    (void)vault::parse_calendars_value(ingest->mapping);
  }
  YamlValue raw = vault::read_yaml_mapping(vault / "config" / "ingest.yaml");
  fuzz::check(raw.is_mapping(), "read_yaml_mapping gave a non-mapping");
  fuzz::check(vault::vault_time_zone(vault) != nullptr, "no vault time zone");
  auto tz = vault::read_ingest_timezone_name(vault);
  fuzz::check(!tz || !tz->empty(), "empty time zone name");
  (void)vault::read_calendar_configs(vault);
  vault::PlanningConfig planning = vault::read_planning_config(vault / "config" / "planning.yaml");
  // No range is asserted for the recurring hours or the daily budget; the values are only read and
  // dropped.
  for (const auto& block : planning.recurring) (void)block.hours;
  (void)std::isfinite(planning.daily_effort_budget);
  // An empty list passes, so input without a named mistake skips this loop.
  for (const std::string& line : vault::check_planning_config(vault)) {
    fuzz::check(line.starts_with("config/planning.yaml") && line.find('\n') == std::string::npos,
                "a config mistake that is not one line naming its file");
  }
  auto actor = vault::read_human_actor(vault);
  // No actor at all is accepted; a returned one must be one of these two names.
  fuzz::check(!actor || *actor == "student" || *actor == "orlet", "actor not a human token");
  return 0;
}
