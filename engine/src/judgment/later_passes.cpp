// The passes of a judge run after task enrichment. Until each is built it stands in here: it
// sends nothing and prints nothing, so the run's output is task enrichment's alone.
#include "judgment/event_judging.hpp"
#include "judgment/judge_command.hpp"
#include "judgment/label_corrections.hpp"
#include "judgment/mail_pass.hpp"
#include "store/config.hpp"
#include "store/dates.hpp"

namespace brisol::judgment {

namespace {

std::vector<std::string> not_built_yet(JudgeRun&) { return {}; }

std::vector<std::string> mail_pass(JudgeRun& run) {
  return run_mail_pass({.vault = run.vault,
                        .client = run.client,
                        .via = run.options.via,
                        .run_id = run.options.run_id,
                        .budget = run.left,
                        .today = today_in_zone(vault_time_zone(run.vault))});
}

}  // namespace

std::vector<JudgePass> later_judge_passes() {
  return {
      {"events", judge_campus_events}, {"gmail", not_built_yet},           {"mail", mail_pass},
      {"rules", not_built_yet},        {"labels", label_corrections_pass},
  };
}

}  // namespace brisol::judgment
