// The passes of a judge run after task enrichment. Until each is built it stands in here: it
// sends nothing and prints nothing, so the run's output is task enrichment's alone.
#include "judgment/judge_command.hpp"

namespace brisol::judgment {

namespace {

std::vector<std::string> not_built_yet(JudgeRun&) { return {}; }

}  // namespace

std::vector<JudgePass> later_judge_passes() {
  return {
      {"events", not_built_yet}, {"gmail", not_built_yet},  {"mail", not_built_yet},
      {"rules", not_built_yet},  {"labels", not_built_yet},
  };
}

}  // namespace brisol::judgment
