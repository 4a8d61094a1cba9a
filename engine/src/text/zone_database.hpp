// Whether the time-zone database serves. Without it no date of the vault can be told, and without
// the rules of a zone its own release lists the engine would plan in another zone: a command
// stops at its start with a line that says what to do instead.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace brisol {

// Why the database does not serve.
struct ZoneDatabaseFault {
  // Not even the UTC zone is found: the folder is missing or cannot be read.
  bool unreadable = false;
  // The zones the release's zone table lists whose rules are not found, sorted.
  std::vector<std::string> missing;
};

// Nothing when the database gives the UTC zone and every zone its release lists.
std::expected<void, ZoneDatabaseFault> check_time_zone_database();

// Of `listed`, the names the database finds no zone for, in their order.
std::vector<std::string> zones_not_found(const std::vector<std::string>& listed);

// The line a command stops with: the rules' folder by its long path and what to do. Of several
// missing zones the one `in_use` names (the vault's) is named, else the first.
std::string zone_database_error_line(const ZoneDatabaseFault& fault, std::string_view in_use = {});

}  // namespace brisol
