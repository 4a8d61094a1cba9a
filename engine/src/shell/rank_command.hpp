// The rank shell: builds the run's hooks, calls the rank run and prints its outcome ("wrote {}"
// and the result line, or the error on standard error) with the exit code.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "rank/rank_hooks.hpp"
#include "rank/rank_run.hpp"
#include "shell/command.hpp"

namespace brisol::shell {
using namespace ::brisol::rank;

// The hooks of one run. This build has no cloud session and no downloader yet, so both fetchers
// are left to the phases' plain defaults and the replies record starts empty.
RankHooks build_rank_hooks(const std::filesystem::path& vault);

// Success: "wrote {}" and "{result} {summary}" on `out`, 0. Error: "brisol-engine: {}" on `err`,
// 2 for BadRunId and BadDate, 1 otherwise.
int print_rank_result(const rank::RankResult& result, std::ostream& out, std::ostream& err);

// Why `rank` cannot run on `vault`: "vault not found: {}" or "vault is not a folder: {}"; nothing
// when it is a folder. The run never creates its vault.
std::optional<std::string> rank_vault_problem(const std::filesystem::path& vault);

// The whole command: the vault check, hooks, run, printing; returns the exit code.
int run_rank_command(const command::Rank& command);

}  // namespace brisol::shell
