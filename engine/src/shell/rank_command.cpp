/*
 * Runs one rank from the shell: checks the vault folder, builds the hooks, hands them to the rank
 * run and prints the result as an exit code and text. The git revision question is asked
 * separately and earlier, through ask_revision_early, and joins the hooks only just before the
 * run.
 */
#include "shell/rank_command.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <iostream>
#include <ostream>
#include <system_error>

#include "shell/dispatch.hpp"
#include "shell/outcome.hpp"
#include "vault/vault.hpp"

namespace brisol::shell {

rank::RankHooks build_rank_hooks(const std::filesystem::path& vault) {
  rank::RankHooks hooks;
  // Without an account or session the run goes on: service-proxied feeds fall back or report.
  if (auto session = cloud::load_cloud_session(vault)) {
    // The client has to be in place before the fetchers are built, since both are given its raw
    // pointer. Without a session that pointer is null.
    hooks.client = std::make_unique<cloud::CloudClient>(std::move(*session));
  }
  // The fetcher is bound to the hooks' own feed record, so what it fetches can be read from
  // fetched_feeds afterwards.
  hooks.calendar_fetcher =
      std::make_unique<cloud::CalendarFeedFetcher>(hooks.client.get(), *hooks.fetched_feeds);
  hooks.event_fetcher = std::make_unique<cloud::EventPageFetcher>(hooks.client.get());
  return hooks;
}

int print_rank_result(const rank::RankResult& result, std::ostream& out, std::ostream& err) {
  if (!result) {
    err << fmt::format("brisol-engine: {}\n", format_rank_error(result.error()));
    err.flush();
    return rank_error_exit_code(result.error());
  }
  out << fmt::format("wrote {}\n{} {}\n", result->today_path.string(), result->result,
                     result->summary);
  out.flush();
  return 0;
}

std::unique_ptr<runs::RevisionQuestion> ask_revision_early(const Command& command) {
  const auto* rank = std::get_if<command::Rank>(&command);
  if (rank == nullptr) return nullptr;
  return std::make_unique<runs::RevisionQuestion>(runs::ask_git_revision(rank->vault));
}

int run_rank_command(const command::Rank& c, std::unique_ptr<runs::RevisionQuestion> revision) {
  // A mistyped --vault would otherwise become a new, empty vault with a day file of nothing.
  if (auto problem = vault_folder_problem(c.vault)) {
    std::cerr << fmt::format("brisol-engine: {}\n", *problem);
    std::cerr.flush();
    return 1;
  }
  rank::RankHooks hooks = build_rank_hooks(c.vault);
  hooks.revision = std::move(revision);
  // These views point into the text held by `c`, which outlives the call to run_rank.
  std::optional<std::string_view> today;
  if (c.today) today = *c.today;
  std::optional<std::string_view> run_id;
  if (c.run_id) run_id = *c.run_id;
  return print_rank_result(rank::run_rank(c.vault, today, c.runner, run_id, hooks), std::cout,
                           std::cerr);
}

}  // namespace brisol::shell
