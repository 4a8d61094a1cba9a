#include "text/zone_database.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include <exception>

namespace brisol {

std::expected<void, std::string> check_time_zone_database() {
  std::string reason;
  for (const char* name : {"UTC", "Etc/UTC"}) {
    try {
      if (date::locate_zone(name) != nullptr) return {};
    } catch (const std::exception& e) {
      if (reason.empty()) reason = e.what();
    }
  }
  if (reason.empty()) reason = "no UTC zone";
  return std::unexpected(reason);
}

std::string zone_database_error_line(const std::string& reason) {
  return fmt::format("the time-zone database cannot be read ({})", reason);
}

}  // namespace brisol
