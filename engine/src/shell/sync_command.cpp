#include "shell/sync_command.hpp"

#include <fmt/format.h>

#include <iostream>

#include "cloud/cloud_config.hpp"
#include "cloud/cloud_session.hpp"
#include "sync/sync_exchange.hpp"
#include "sync/sync_status.hpp"
#include "vault/vault.hpp"

namespace brisol::shell {

std::vector<std::string> sync_command_lines(const command::Sync& c) {
  sync::SyncOutcome outcome;
  vault::VaultLock lock = vault::lock_vault(c.vault);
  if (lock.is_busy()) {
    // The status file belongs to the run that holds the lock.
    outcome.skipped = "another sync is running";
    outcome.lines.push_back("sync (skipped: another sync is running)");
    return outcome.lines;
  }
  if (!lock.is_locked()) {
    const std::string text = fmt::format("the vault could not be read ({})", lock.error());
    outcome.failures.push_back(text);
    outcome.lines.push_back(fmt::format("sync ({})", text));
    sync::save_sync_status(c.vault, outcome);
    return outcome.lines;
  }
  auto account = cloud::load_cloud_account(c.vault);
  if (!account && account.error().kind == cloud::SessionError::Kind::kNoAccount) {
    outcome.skipped = "no account";
    // An account begun and left half done is named; no account at all is the quiet state.
    if (auto half = cloud::half_filled_account(c.vault)) {
      outcome.lines.push_back(fmt::format("sync (skipped: no account; {})", *half));
    } else {
      outcome.lines.push_back("sync (skipped: no account)");
    }
  } else if (!account && account.error().kind == cloud::SessionError::Kind::kConfigUnreadable) {
    // Whether there is an account is not known: a failure of the run, as an unreadable vault is.
    const std::string text = cloud::fmt_session_error(account.error());
    outcome.failures.push_back(text);
    outcome.lines.push_back(fmt::format("sync ({})", text));
  } else if (!account) {
    outcome.skipped = cloud::session_error_word(account.error());
    outcome.lines.push_back(
        fmt::format("sync (skipped: {})", cloud::fmt_session_error(account.error())));
  } else {
    const sync::SyncRequest request{c.vault, sync::parse_sync_direction(c.direction),
                                    account->config.account_id, c.via, c.run_id};
    sync::run_sync(request, account->client, outcome);
  }
  sync::save_sync_status(c.vault, outcome);
  return outcome.lines;
}

int run_sync_command(const command::Sync& c) {
  for (const std::string& line : sync_command_lines(c)) std::cout << line << '\n';
  std::cout.flush();
  return 0;
}

}  // namespace brisol::shell
