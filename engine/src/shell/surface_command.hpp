// The surface shell: checks the view, the pinned date and clock and the preview window, builds
// the console's read model and prints it as one canonical JSON line. Never writes the vault.
#pragma once

#include <chrono>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>

#include "commitments/commitments.hpp"
#include "shell/command.hpp"
#include "text/zone_fwd.hpp"

namespace brisol::shell {

// A --now text (YYYY-MM-DDTHH:MM, seconds and a fraction may follow) placed in `zone`: a time
// the zone skips moves forward by the gap, a repeated one is the earlier instant.
std::expected<std::chrono::system_clock::time_point, std::string> parse_pinned_now(
    std::string_view text, const date::time_zone* zone);

// The whole command on the given streams; returns the exit code (0, or 2 for an option error,
// with nothing on `out`).
int run_surface_command(const command::Surface& command, std::ostream& out, std::ostream& err);

}  // namespace brisol::shell
