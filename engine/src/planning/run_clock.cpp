/*
 * Reads the platform clock in the system zone for the run date and takes the vault's zone for the
 * current date-time.
 */
#include "planning/run_clock.hpp"

#include "platform/platform.hpp"
#include "store/dates.hpp"

namespace brisol::planning {

Date system_zone_today() {
  const date::zoned_time<std::chrono::system_clock::duration> zoned(system_time_zone(),
                                                                    platform::current().now());
  const auto local = zoned.get_local_time();
  // Flooring drops the time of day and picks the earlier midnight even for times before 1970.
  return Date{std::chrono::sys_days{
      std::chrono::floor<std::chrono::days>(local.time_since_epoch())}};
}

DateTime vault_now(const std::filesystem::path& vault) {
  const auto local = now_in_vault_tz(vault).get_local_time();
  return CivilDateTime::from_local(
      date::local_time<std::chrono::nanoseconds>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(local.time_since_epoch())));
}

RunClock run_clock(const std::filesystem::path& vault, const std::optional<Date>& pinned_today) {
  // A pinned date replaces today alone; now still follows the real clock.
  return RunClock{pinned_today.value_or(system_zone_today()), vault_now(vault)};
}

}  // namespace brisol::planning
