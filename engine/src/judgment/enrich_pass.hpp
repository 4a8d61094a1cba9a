// The task enrichment pass: finds the tasks importers flagged with `needs_enrichment: true`, asks
// the judgment service about each one, decides whether the answer is good enough, and writes the
// estimates through the journaled note writer under the judge-once rule. Without a service it
// still writes the course it works out locally and leaves the flag for a later run.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "judgment/task_judgment.hpp"

namespace brisol::judgment {

// The whole judge run's time budget, as the command shell sets it.
inline constexpr std::chrono::seconds kJudgeBudget{900};
// Below this confidence a judgment is not written.
inline constexpr double kConfidenceFloor = 0.6;
inline constexpr std::string_view kEnrichActor = "agent:brisol.enrich";

struct EnrichOptions {
  std::optional<std::string> run_id;
  std::optional<std::filesystem::path> log_dir;  // none: nothing is logged
  std::string via = "cli";
  std::uint64_t limit = 50;  // at least 1
  std::chrono::nanoseconds budget = kJudgeBudget;
};

// How the pass reaches judgments: through a JudgeTask, or not at all for a reason the caller
// reports itself.
struct JudgeBackend {
  JudgeTask* service = nullptr;
  std::string unavailable_reason;
  static JudgeBackend via(JudgeTask& task) { return {&task, {}}; }
  static JudgeBackend unavailable(std::string reason) { return {nullptr, std::move(reason)}; }
};

struct PassResult {
  int exit_code = 0;
  std::vector<std::string> lines;
};

// Each of course, effort_hours, importance and importance_reason from the seed when it has one,
// else the judged one; the judged judgment id; the judged confidence and the larger tier when
// the judgment filled a gap the seed left, else the seed's.
TaskJudgment merge_judgments(const TaskJudgment& seed, const TaskJudgment& judged);

// The pass over tasks/ in path order. Always exit code 0; every problem is one of its lines.
PassResult enrich_flagged_tasks(const std::filesystem::path& vault, const EnrichOptions& options,
                                const JudgeBackend& backend);

}  // namespace brisol::judgment
