// Where the time-zone rules come from, told as a user finds them: the folder (its long path) and
// what to do when it cannot be read or lacks rules, and the zone table of the rules' own release,
// which tells a damaged copy from a zone name no release knows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brisol::platform {

// The folder the rules are read from: /usr/share/zoneinfo on Linux; on Windows the tzdata folder
// beside the running exe, by its long path (never its 8.3 short form).
std::string zone_rules_folder();

// What a user does when the folder cannot be read at all.
std::string_view zone_rules_missing_advice();

// What a user does when the folder lacks the rules of zones its release lists.
std::string_view zone_rules_damaged_advice();

// The zone names the folder's release lists in its zone tables (zone1970.tab and zone.tab),
// sorted and each once; empty when the folder holds neither.
std::vector<std::string> listed_zone_names();

// The zone names of a zone table's text: the third tab-separated column of every line that is
// not a comment.
std::vector<std::string> zone_table_names(std::string_view text);

}  // namespace brisol::platform
