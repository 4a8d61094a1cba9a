// The `coursework-discover` command: signs in to each coursework site whose credential is named
// (on the command line or in config/ingest.yaml), lists the zyBooks books and VHL Central course
// sections it can see, says which of them the configuration already maps, and prints one JSON
// report. It writes nothing and always exits 0: every problem is an entry of the report's errors.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "coursework/coursework_source.hpp"
#include "shell/command.hpp"
#include "text/json_fwd.hpp"

namespace brisol::shell {

// The report {"errors": [...], "vhl": [...], "zybooks": [...]}. The options carry the zyBooks
// site and the credential reader (tests pass loopback ones).
JsonValue coursework_discover_report(const command::CourseworkDiscover& command,
                                     const coursework::CourseworkOptions& options);

// Prints the report as canonical JSON; returns 0.
int run_coursework_discover_command(const command::CourseworkDiscover& command);

}  // namespace brisol::shell
