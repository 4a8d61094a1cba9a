#include "shell/judge_command.hpp"

#include <fmt/format.h>

#include <iostream>

#include "cloud/cloud_session.hpp"
#include "judgment/judge_command.hpp"
#include "shell/outcome.hpp"
#include "text/text_forms.hpp"
#include "vault/run_lock.hpp"
#include "vault/vault.hpp"

namespace brisol::shell {

std::vector<std::string> judge_command_lines(const command::Judge& c) {
  // One run at a time for the whole judge run; a judge that cannot get the lock is skipped.
  auto run_lock = vault::take_run_lock(c.vault);
  if (!run_lock) return {fmt::format("judge: skipped ({})", run_lock.error().text)};
  judgment::EnrichOptions options;
  options.run_id = c.run_id;
  options.log_dir = c.log_dir;
  options.via = c.via;
  options.limit = c.limit;
  options.budget = judgment::kJudgeBudget;
  auto client = cloud::load_cloud_session(c.vault);
  if (!client) {
    const std::string reason = cloud::session_error_word(client.error());
    std::vector<std::string> lines = {clean_output_line(
        fmt::format("judge: skipped ({})", cloud::fmt_session_error(client.error())))};
    auto pass = judgment::enrich_flagged_tasks(c.vault, options,
                                               judgment::JudgeBackend::unavailable(reason));
    lines.insert(lines.end(), pass.lines.begin(), pass.lines.end());
    return lines;
  }
  return judgment::run_judge_command(c.vault, options, *client).lines;
}

int run_judge_command(const command::Judge& c) {
  // The log keeps what was sent about the student's items; inside the vault it would be synced
  // and read like the student's own files.
  if (c.log_dir && vault::resolve_inside_vault(c.vault, *c.log_dir)) {
    print_error_line(fmt::format("--log-dir {} is inside the vault; give a folder outside it",
                                 vault::path_display_text(*c.log_dir)));
    return 2;
  }
  for (const std::string& line : judge_command_lines(c)) std::cout << line << '\n';
  std::cout.flush();
  return 0;
}

}  // namespace brisol::shell
