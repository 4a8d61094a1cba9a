#include "text/zone_database.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "platform/zone_rules.hpp"
#include "text/dates.hpp"

namespace brisol {

std::vector<std::string> zones_not_found(const std::vector<std::string>& listed) {
  std::vector<std::string> out;
  for (const std::string& name : listed) {
    if (find_time_zone(name) == nullptr) out.push_back(name);
  }
  return out;
}

std::expected<void, ZoneDatabaseFault> check_time_zone_database() {
  bool utc = false;
  for (const char* name : {"UTC", "Etc/UTC"}) {
    try {
      if (date::locate_zone(name) != nullptr) utc = true;
    } catch (const std::exception&) {
    }
    if (utc) break;
  }
  if (!utc) return std::unexpected(ZoneDatabaseFault{.unreadable = true});
  // A copy of the rules that lost some of its files still reads: only its own zone table tells
  // that a zone it lacks is one its release has.
  ZoneDatabaseFault fault{.missing = zones_not_found(platform::listed_zone_names())};
  if (!fault.missing.empty()) return std::unexpected(std::move(fault));
  return {};
}

std::string zone_database_error_line(const ZoneDatabaseFault& fault, std::string_view in_use) {
  const std::string folder = platform::zone_rules_folder();
  if (fault.unreadable || fault.missing.empty()) {
    return fmt::format("the time-zone database cannot be read from {}: {}", folder,
                       platform::zone_rules_missing_advice());
  }
  std::string_view named = fault.missing.front();
  if (std::find(fault.missing.begin(), fault.missing.end(), in_use) != fault.missing.end()) {
    named = in_use;
  }
  const std::size_t others = fault.missing.size() - 1;
  const std::string which =
      others == 0 ? std::string(named)
                  : fmt::format("{} and {} other zone{}", named, others, others == 1 ? "" : "s");
  return fmt::format("{} lacks the time-zone rules of {}, which its release lists: {}", folder,
                     which, platform::zone_rules_damaged_advice());
}

}  // namespace brisol
