// The passes of a judge run after task enrichment. Until each is built it stands in here: it
// sends nothing and prints nothing, so the run's output is task enrichment's alone.
#include "judgment/gmail_pass.hpp"
#include "judgment/judge_command.hpp"
#include "judgment/learned_rules.hpp"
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

std::vector<std::string> gmail_pass(JudgeRun& run) {
  return run_gmail_pass({.vault = run.vault,
                         .client = run.client,
                         .via = run.options.via,
                         .run_id = run.options.run_id,
                         .left = run.left});
}

std::vector<std::string> rules_pass(JudgeRun& run) {
  return run_learned_rules_pass({.vault = run.vault,
                                 .client = run.client,
                                 .via = run.options.via,
                                 .run_id = run.options.run_id,
                                 .left = run.left});
}

}  // namespace

std::vector<JudgePass> later_judge_passes() {
  return {
      {"events", not_built_yet}, {"gmail", gmail_pass},     {"mail", mail_pass},
      {"rules", rules_pass},     {"labels", not_built_yet},
  };
}

}  // namespace brisol::judgment
