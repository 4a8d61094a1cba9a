// Linux: the system's compiled rules, which the date library reads from /usr/share/zoneinfo.
#include <date/tz.h>

#include "platform/chunked_file.hpp"
#include "platform/path_text.hpp"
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

std::optional<std::string> zone_rule_after_listed_changes(const date::time_zone& zone) {
  // The library names each zone by its file's path inside the folder, as it found it there.
  const std::string name = zone.name();
  if (name.empty() || name.front() == '/' || name.find("..") != std::string::npos) {
    return std::nullopt;
  }
  // The largest compiled zone files hold a few kilobytes.
  constexpr std::uint64_t kLimit = 1 << 20;
  const auto read = read_whole_file_within(path_from_utf8(zone_rules_folder()) / name, kLimit);
  if (!read) return std::nullopt;
  return compiled_zone_footer(read->bytes);
}

}  // namespace brisol::platform
