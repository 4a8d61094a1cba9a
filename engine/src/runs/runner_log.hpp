// state/runner-log.md: one human-readable line per finished scheduled run ("- {date time} {runner}
// {result} {summary}"), trimmed on every append to the 50 newest ok lines and the 100 newest
// other lines. Appends are serialised by a lock file and replace the log by rename.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/dates.hpp"

namespace brisol::runs {

inline constexpr std::size_t kRunnerLogOkLines = 50;
inline constexpr std::size_t kRunnerLogOtherLines = 100;

// "- {YYYY-MM-DD HH:MM} {runner} {result} {summary}" with the summary's white space collapsed.
std::string runner_log_line(const CivilDateTime& when, std::string_view runner,
                            std::string_view result, std::string_view summary);

// The fifth field of the line split at single spaces (the result word), or "" when it has fewer.
std::string_view log_line_result_field(std::string_view line);

// The log's lines: bytes with any line ends (CR LF, CR, LF and the other line breaks), without
// the breaks and without an empty last line. Bytes that are not valid UTF-8 are kept as they
// are, so a stray byte from a hand edit never stops later appends.
std::vector<std::string> split_runner_log(std::string_view bytes);

// The lines kept after an append, in file order: the last 50 ok lines and the last 100 others.
std::vector<std::string> retain_runner_log_lines(const std::vector<std::string>& lines);

// The file bytes of the lines: each line followed by CR LF (any CR or LF inside a line too).
std::string render_runner_log(const std::vector<std::string>& lines);

// Appends one line to state/runner-log.md at `when` (none: now in the system zone) and trims the
// log. Returns the file-system error text; callers ignore it (the run's result never depends on
// the log).
std::expected<void, std::string> append_runner_log(const std::filesystem::path& vault,
                                                   std::string_view runner, std::string_view result,
                                                   std::string_view summary,
                                                   std::optional<CivilDateTime> when = {});

}  // namespace brisol::runs
