// Where the time-zone rules come from, told as a user finds them: the folder (its long path) and
// what to do when it cannot be read or lacks rules, the files every whole copy of it holds, and
// the zone names its own files give, which tell a damaged copy from a zone name no release knows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace date {
class time_zone;
}

namespace brisol::platform {

// The folder the rules are read from: /usr/share/zoneinfo on Linux; on Windows the tzdata folder
// beside the running exe, by its long path (never its 8.3 short form).
std::string zone_rules_folder();

// What a user does when the folder is not there at all.
std::string_view zone_rules_missing_advice();

// What a user does when the folder is there but lacks some of what it holds.
std::string_view zone_rules_damaged_advice();

// The files every whole copy of the folder holds beside its region files, by name: the zone
// tables, and on Windows the release's version and the map of Windows' own zone names. Without
// the tables a copy that lost a region file could not be told from a zone name no release knows.
const std::vector<std::string_view>& zone_rules_required_files();

// What of the folder is there: whether the folder is, and which of the required files it lacks
// (in the order of zone_rules_required_files). A look that cannot tell counts as there: reading
// the rules then tells.
struct ZoneRulesFolderLook {
  bool folder_missing = false;
  std::vector<std::string> missing_files;
};
ZoneRulesFolderLook look_at_zone_rules_folder();

// The zone names the folder's own files give, sorted and each once: those its zone tables
// (zone1970.tab and zone.tab) list and, on Windows, those windowsZones.xml maps Windows' zones to.
std::vector<std::string> listed_zone_names();

// The zone names of a zone table's text: the third tab-separated column of every line that is
// not a comment.
std::vector<std::string> zone_table_names(std::string_view text);

// The rule the zone follows after the last change its rules list, as the POSIX TZ text a compiled
// zone file (TZif, version 2 or later) ends with: Linux's files list changes only to 2037. Nothing
// on Windows, whose text rules give every year, nor when the file carries no rule (its changes
// are then listed for every year) or cannot be read. The file is the one the database read for
// the zone, by the name the database gave it.
std::optional<std::string> zone_rule_after_listed_changes(const date::time_zone& zone);

// The POSIX TZ text at the end of a compiled zone file's bytes (between its last two line ends);
// nothing for a file of version 1, which has none, or one that does not end as the format says.
std::optional<std::string> compiled_zone_footer(std::string_view bytes);

// The zone names windowsZones.xml gives, as the date library read it (empty on Linux, which has
// no such file, and when the rules could not be read).
std::vector<std::string> mapped_zone_names();

}  // namespace brisol::platform
