#include "text/zone_database.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "platform/zone_rules.hpp"
#include "text/dates.hpp"

namespace brisol {

namespace {

using Kind = ZoneDatabaseFault::Kind;

// "a", "a and b", "a, b and c".
std::string names_text(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> zones_not_found(const std::vector<std::string>& listed) {
  std::vector<std::string> out;
  for (const std::string& name : listed) {
    if (find_time_zone(name) == nullptr) out.push_back(name);
  }
  return out;
}

std::expected<void, ZoneDatabaseFault> check_time_zone_database() {
  // The files are looked at first: without some of them the library cannot read the rules at
  // all, and only their names tell the user what the copy lost.
  platform::ZoneRulesFolderLook look = platform::look_at_zone_rules_folder();
  if (look.folder_missing) return std::unexpected(ZoneDatabaseFault{.kind = Kind::FolderMissing});
  if (!look.missing_files.empty()) {
    return std::unexpected(
        ZoneDatabaseFault{.kind = Kind::FilesMissing, .names = std::move(look.missing_files)});
  }
  bool utc = false;
  for (const char* name : {"UTC", "Etc/UTC"}) {
    try {
      if (date::locate_zone(name) != nullptr) utc = true;
    } catch (const std::exception&) {
    }
    if (utc) break;
  }
  if (!utc) return std::unexpected(ZoneDatabaseFault{.kind = Kind::Unreadable});
  // A copy of the rules that lost some of its files still reads: only its own files' zone names
  // tell that a zone it lacks is one its release has.
  ZoneDatabaseFault fault{.kind = Kind::ZonesMissing,
                          .names = zones_not_found(platform::listed_zone_names())};
  if (!fault.names.empty()) return std::unexpected(std::move(fault));
  return {};
}

std::string zone_database_error_line(const ZoneDatabaseFault& fault, std::string_view in_use) {
  const std::string folder = platform::zone_rules_folder();
  switch (fault.kind) {
    case Kind::FolderMissing:
      return fmt::format("the time-zone database cannot be read from {}: {}", folder,
                         platform::zone_rules_missing_advice());
    case Kind::FilesMissing:
      return fmt::format("{} lacks {}, which every copy of the folder holds: {}", folder,
                         names_text(fault.names), platform::zone_rules_damaged_advice());
    case Kind::Unreadable:
      return fmt::format("the time-zone database cannot be read from {}: {}", folder,
                         platform::zone_rules_damaged_advice());
    case Kind::ZonesMissing:
      break;
  }
  std::string_view named = fault.names.empty() ? std::string_view() : fault.names.front();
  if (std::find(fault.names.begin(), fault.names.end(), in_use) != fault.names.end()) {
    named = in_use;
  }
  const std::size_t others = fault.names.empty() ? 0 : fault.names.size() - 1;
  const std::string which =
      others == 0 ? std::string(named)
                  : fmt::format("{} and {} other zone{}", named, others, others == 1 ? "" : "s");
  return fmt::format("{} lacks the time-zone rules of {}, which its release lists: {}", folder,
                     which, platform::zone_rules_damaged_advice());
}

}  // namespace brisol
