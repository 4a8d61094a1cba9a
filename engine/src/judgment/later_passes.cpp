/*
 * Adapts the judge run's shared state to each later pass and lists those passes in one table,
 * whose order is the order they are returned in. Three wrappers repackage a JudgeRun into the
 * input struct their pass takes; the event and label passes accept the JudgeRun itself and stand
 * in the table directly.
 */
#include "judgment/later_passes.hpp"

#include "judgment/event_judging.hpp"
#include "judgment/gmail_pass.hpp"
#include "judgment/judge_command.hpp"
#include "judgment/label_corrections.hpp"
#include "judgment/learned_rules.hpp"
#include "mail/mail_pass.hpp"
#include "text/dates.hpp"
#include "vault/config.hpp"

namespace brisol::judgment {

namespace {

std::vector<std::string> mail_pass(JudgeRun& run) {
  // Today is worked out in the zone vault_time_zone gives for this vault, not in the machine's
  // own.
  return mail::run_mail_pass({.vault = run.vault,
                              .client = run.client,
                              .via = run.options.via,
                              .run_id = run.options.run_id,
                              .budget = run.left,
                              .today = today_in_zone(vault::vault_time_zone(run.vault))});
}

std::vector<std::string> gmail_pass(JudgeRun& run) {
  return run_gmail_pass({.vault = run.vault,
                         .client = run.client,
                         .via = run.options.via,
                         .run_id = run.options.run_id,
                         .left = run.left});
}

std::vector<std::string> rules_pass(JudgeRun& run) {
  // The budget is read when the pass is called; the pass then counts its own elapsed time against
  // it.
  return run_learned_rules_pass({.vault = run.vault,
                                 .client = run.client,
                                 .via = run.options.via,
                                 .run_id = run.options.run_id,
                                 .left = run.left});
}

}  // namespace

std::vector<JudgePass> later_judge_passes() {
  return {
      {"events", judge_campus_events},
      {"gmail", gmail_pass},
      {"mail", mail_pass},
      {"rules", rules_pass},
      {"labels", label_corrections_pass},
  };
}

}  // namespace brisol::judgment
