// The mistakes of the calendar's configuration files, one line each (the forms of
// vault/config_check.hpp): config/week_template.yaml, and of config/ingest.yaml what no other
// reader reports (a document that is not a mapping, a `timezone` that names no zone).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace brisol::commitments {

std::vector<std::string> check_week_template(const std::filesystem::path& vault);

// A file that does not read and a bad `timezone` with calendars listed are the calendar pass's
// own warnings; they are not named twice.
std::vector<std::string> check_ingest_config(const std::filesystem::path& vault);

}  // namespace brisol::commitments
