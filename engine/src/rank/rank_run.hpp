// The rank run: the engine's main pipeline. It validates the run id and date, opens its run
// record, runs the passes and phases in their fixed order, ranks the active tasks, writes
// state/today.md and closes the run record with its five step records, the summary and a
// runner-log line. Three failures stop it; any unexpected exception ends the run as crashed.
#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rank/passes.hpp"
#include "rank/rank_hooks.hpp"
#include "runs/rank_error.hpp"
#include "runs/run_records.hpp"

namespace brisol::rank {

// What the run collects as it goes.
struct RankTally {
  std::vector<std::string> config_lines;  // one per mistake of a config file
  std::vector<std::string> pass_lines;
  std::vector<std::string> future_lines;
  approvals::SettlementReport report;
  std::vector<std::string> deferred;        // stems of the cards deferred to tomorrow
  std::vector<std::string> calendar_lines;  // with the plan file's warnings
  std::vector<std::string> event_lines;
  std::vector<std::string> journal_warnings;  // of the run's last read, but for journal_unread
  // The reader's warning of every day file (or the folder) a read of the run could not take in,
  // even when a later read took it in: a pass may have acted, or waited, on the read that missed
  // it.
  std::vector<std::string> journal_unread;
  std::int64_t coming_up = 0;
  std::vector<std::string> unreadable_tasks;  // file names
  std::int64_t active = 0;
  std::int64_t unreadable = 0;
  std::int64_t runway_days = 0;
  std::int64_t deficit_hours_x10 = 0;
  std::int64_t must_count = 0;
};

struct RankOutcome {
  std::filesystem::path today_path;
  std::string summary;
  std::vector<runs::StepResult> steps;
  std::string run_id;
  std::string result;  // "ok" or "WARN"
};

using RankResult = std::expected<RankOutcome, runs::RankError>;

// The run with the real passes.
RankResult run_rank(const std::filesystem::path& vault, std::optional<std::string_view> today_text,
                    std::string_view runner, std::optional<std::string_view> run_id,
                    const RankHooks& hooks);
// The same over the given passes (tests script them).
RankResult run_rank_with(const std::filesystem::path& vault,
                         std::optional<std::string_view> today_text, std::string_view runner,
                         std::optional<std::string_view> run_id, const RankHooks& hooks,
                         const RankPasses& passes);

// Named counts of the pass lines, in step-record order.
struct PassCounts {
  std::int64_t unreadable = 0;
  std::int64_t unwritable = 0;
  std::int64_t re_applied = 0;
  std::int64_t external = 0;
  std::int64_t assigned = 0;
  std::int64_t duplicate = 0;
  std::int64_t unmigrated = 0;
  std::int64_t future = 0;
};

std::int64_t count_lines_with_prefix(const std::vector<std::string>& lines,
                                     std::string_view prefix);
PassCounts pass_counts(const RankTally& tally);
// Nothing for no lines; "{label}: {first}" plus " (+{n} more)" when there are more.
std::optional<std::string> summarize_lines(std::string_view label,
                                           const std::vector<std::string>& lines);
// The device named by a future line: the text between " from " and the next " is ".
std::string future_line_device(std::string_view line);
// The warning list of the summary, in order.
std::vector<std::string> rank_warnings(const RankTally& tally);
// "today.md refreshed (...)".
std::string rank_summary(const RankTally& tally);
// "ok" when there is no warning, else "WARN".
std::string rank_result_word(const RankTally& tally);
// The five step results: passes, tasks, calendar, events, approvals.
std::vector<runs::StepResult> rank_steps(const RankTally& tally);

// "local-runner" for "local", "cloud-routine" for "cloud", else "cli".
std::string_view via_of_runner(std::string_view runner);

// The error an unexpected exception ends the run with: Io for file-system and stream errors,
// Internal for everything else.
runs::RankError crash_error(std::exception_ptr error);

}  // namespace brisol::rank
