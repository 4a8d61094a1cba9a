// The body of `coursework`: applies approved coursework-map cards, reads the coursework
// configuration, gathers assignments (through the product's service when the vault has a session,
// else from the enabled local sources, zyBooks then VHL Central), writes them as tasks, proposes
// marking finished ones done, and records the run. It prints everything itself and never fails:
// every problem is a warning line, a step result and the run's result word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coursework/coursework_source.hpp"
#include "text/yaml_value.hpp"
#include "text/zone_fwd.hpp"

namespace brisol::coursework {

inline constexpr std::string_view kDefaultCourseworkZone = "America/Chicago";

void run_coursework(const std::filesystem::path& vault, bool dry_run, std::string_view via,
                    const std::optional<std::string>& run_id,
                    const CourseworkOptions& options = {});

// The zone named by the configuration's `timezone` (America/Chicago when absent); a name the
// time-zone database lacks adds "bad timezone '{}' (no time zone found with key {}); using
// America/Chicago" and gives America/Chicago.
const date::time_zone* coursework_time_zone(const YamlValue& config,
                                            std::vector<std::string>& warnings);

// Whether the source block's `enabled` is truthy; false for a null block or a missing key.
bool section_enabled(const YamlValue& block);

// The service path's notice that it filed a coursework-map card: "{head}: not mapped; proposed
// ({tail})" with a head without white space and a tail without parentheses. It never makes a run
// WARN.
bool is_proposal_notice(std::string_view text);

// Whether the text holds one of the phrases that mark a failure (they lead the summary).
bool has_failure_phrase(std::string_view text);

// "coursework ({items} assignments; {created} created, {updated} updated[; {first warning}[ (+{n}
// more)]])", failures first among the warnings.
std::string coursework_summary(std::size_t items, std::int64_t created, std::int64_t updated,
                               const std::vector<std::string>& warnings);

}  // namespace brisol::coursework
