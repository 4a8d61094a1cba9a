// Whether the time-zone database serves. Without it no date of the vault can be told, and without
// the rules of a zone its own files name the engine would plan in another zone: a command stops
// at its start with a line that says what to do instead.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace brisol {

// Why the database does not serve.
struct ZoneDatabaseFault {
  enum class Kind {
    FolderMissing,  // the rules' folder is not there
    FilesMissing,   // it lacks files every whole copy holds (`names`)
    Unreadable,     // it is there and whole, yet not even the UTC zone is found
    ZonesMissing,   // the rules of zones its own files name are not found (`names`, sorted)
  };
  Kind kind = Kind::Unreadable;
  std::vector<std::string> names;
};

// Nothing when the folder holds every file a whole copy holds, and the database gives the UTC
// zone and every zone the folder's own files name.
std::expected<void, ZoneDatabaseFault> check_time_zone_database();

// Of `listed`, the names the database finds no zone for, in their order.
std::vector<std::string> zones_not_found(const std::vector<std::string>& listed);

// The line a command stops with: the rules' folder by its long path, what it lacks and what to
// do. Of several missing zones the one `in_use` names (the vault's) is named, else the first.
std::string zone_database_error_line(const ZoneDatabaseFault& fault, std::string_view in_use = {});

}  // namespace brisol
