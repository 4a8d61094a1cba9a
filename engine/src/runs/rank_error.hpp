// The rank run's errors, their displayed texts and exit codes, and the shape a run id must have.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace brisol::runs {

struct RankErrorBadRunId {
  std::string given;
};
struct RankErrorBadDate {
  std::string given;
};
struct RankErrorIo {
  std::string message;
};
// An unexpected failure inside the run (not a file-system or I/O error).
struct RankErrorInternal {
  std::string message;
};
using RankError = std::variant<RankErrorBadRunId, RankErrorBadDate, RankErrorIo, RankErrorInternal>;

// The displayed text of a rank error (given values in quoted form).
std::string format_rank_error(const RankError& error);
// "BadRunId", "BadDate", "Io" or "Internal": the variant's name as run records write it.
std::string_view rank_error_name(const RankError& error);
// 2 for BadRunId and BadDate, 1 for Io and Internal.
int rank_error_exit_code(const RankError& error);

// The shape a run id given to `rank` must have (matched against the whole text).
inline constexpr std::string_view RUN_ID_PATTERN =
    R"(^[a-z][a-z-]*-\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$)";
// Whether `run_id` has that shape (the pattern is compiled once per process).
bool is_valid_run_id(std::string_view run_id);

}  // namespace brisol::runs
