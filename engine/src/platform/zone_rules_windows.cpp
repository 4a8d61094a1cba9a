// Windows: the rules travel with the exe, as the tzdata folder of the download beside it.
#include <date/tz.h>
#include <windows.h>

#include <exception>

#include "platform/windows_text.hpp"
#include "platform/zone_rules.hpp"

namespace brisol::platform {

std::string zone_rules_folder() { return narrow_utf16(running_exe_folder()) + "\\tzdata"; }

std::string_view zone_rules_missing_advice() {
  return "the tzdata folder must sit beside brisol-engine.exe: copy the whole download folder, "
         "not the exe alone";
}

std::string_view zone_rules_damaged_advice() {
  return "the folder is damaged; copy the whole download folder again";
}

// The date library reads the rules' text files, and cannot read them at all without the
// release's version or the map of Windows' zone names (it finds this computer's zone by it).
const std::vector<std::string_view>& zone_rules_required_files() {
  static const std::vector<std::string_view> files = {"zone1970.tab", "zone.tab", "version",
                                                      "windowsZones.xml"};
  return files;
}

std::optional<std::string> zone_rule_after_listed_changes(const date::time_zone&) {
  return std::nullopt;
}

std::vector<std::string> mapped_zone_names() {
  std::vector<std::string> names;
  try {
    for (const auto& mapping : date::get_tzdb().mappings) {
      // One Windows zone maps to one or more zone names, separated by blanks.
      std::string_view rest = mapping.type;
      while (!rest.empty()) {
        const auto end = rest.find(' ');
        if (end != 0) names.emplace_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      }
    }
  } catch (const std::exception&) {
    // Rules that cannot be read name no zones; the check that reads them says why.
  }
  return names;
}

}  // namespace brisol::platform
