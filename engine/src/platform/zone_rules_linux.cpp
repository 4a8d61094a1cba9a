// Linux: the system's compiled rules, which the date library reads from /usr/share/zoneinfo.
#include "platform/zone_rules.hpp"

namespace brisol::platform {

std::string zone_rules_folder() { return "/usr/share/zoneinfo"; }

std::string_view zone_rules_missing_advice() {
  return "install the system's time-zone data (apt-get install tzdata)";
}

std::string_view zone_rules_damaged_advice() {
  return "the system's time-zone data is damaged; install it again (apt-get install --reinstall "
         "tzdata)";
}

const std::vector<std::string_view>& zone_rules_required_files() {
  static const std::vector<std::string_view> files = {"zone1970.tab", "zone.tab"};
  return files;
}

std::vector<std::string> mapped_zone_names() { return {}; }

}  // namespace brisol::platform
