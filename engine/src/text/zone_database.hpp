// Whether the time-zone database can be read at all. Without it no date of the vault can be
// told, so a command stops at its start with a clear error instead of failing on its first date.
#pragma once

#include <expected>
#include <string>

namespace brisol {

// Nothing when the database gives the UTC zone; else the library's reason.
std::expected<void, std::string> check_time_zone_database();

// "the time-zone database cannot be read ({reason})", the line a command stops with.
std::string zone_database_error_line(const std::string& reason);

}  // namespace brisol
