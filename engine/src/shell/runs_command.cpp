/*
 * Carries out `runs step` and `runs status` and returns their lines or error without printing. A
 * step's counts are all parsed into one list before the single ledger write, so a bad value late
 * in the list leaves nothing behind. Status reads the runner slots at the platform's current time
 * and formats one line for each.
 */
#include "shell/runs_command.hpp"

#include <fmt/format.h>

#include <charconv>

#include "platform/platform.hpp"
#include "runs/run_records.hpp"
#include "runs/runner_health.hpp"

namespace brisol::shell {
using namespace ::brisol::runs;

std::optional<std::pair<std::string, std::int64_t>> parse_count_value(std::string_view value) {
  auto eq = value.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view number = value.substr(eq + 1);
  // from_chars takes a "-" but not a "+"; digits only otherwise (no blanks, no fraction).
  if (!number.empty() && number.front() == '+') {
    number.remove_prefix(1);
    // With the "+" gone, from_chars would read "+-1" as -1, so a second sign is refused here.
    if (!number.empty() && number.front() == '-') return std::nullopt;
  }
  if (number.empty()) return std::nullopt;
  std::int64_t parsed = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), parsed);
  // Both checks are needed: 9223372036854775808 sets an error code, while "1.5" parses as 1 and is
  // caught only because the end stops at the ".".
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return std::pair{std::string(value.substr(0, eq)), parsed};
}

CommandOutcome run_runs_step(const std::filesystem::path& vault, std::string_view run_id,
                             std::string_view name, std::string_view result,
                             const std::vector<std::string>& counts, std::string_view message) {
  StepCounts parsed;
  for (const std::string& value : counts) {
    auto count = parse_count_value(value);
    if (!count) {
      return outcome_error(
          CommandError::usage(fmt::format("--counts expects name=int, got '{}'", value)));
    }
    // Counts keep their command-line order, and a repeated name is added again, not merged.
    parsed.push_back(std::move(*count));
  }
  // A step that did not reach the ledger is not recorded: the caller must not count on it.
  if (auto written = record_run_step(vault, run_id, name, result, parsed, message); !written) {
    return outcome_error(CommandError::runtime(ledger_unwritten_text(written.error())));
  }
  return CommandLines{fmt::format("recorded step {} on {}", name, run_id)};
}

CommandOutcome run_runs_status(const std::filesystem::path& vault) {
  auto slots = runner_health(vault, platform::now());
  if (!slots) return outcome_error(CommandError::runtime(slots.error()));
  // A vault with no slots gives an empty list, which is a success and not an error.
  CommandLines lines;
  for (const RunnerSlot& slot : *slots) lines.push_back(format_runner_slot(slot));
  return lines;
}

}  // namespace brisol::shell
