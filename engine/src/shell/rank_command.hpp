// The rank shell: builds the run's hooks, calls the rank run and prints its outcome ("wrote {}"
// and the result line, or the error on standard error) with the exit code.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "rank/rank_hooks.hpp"
#include "rank/rank_run.hpp"
#include "shell/command.hpp"

namespace brisol::shell {

// The hooks of one run: the vault's session when it has one, the calendar fetcher (which serves
// "cloud:" feeds through the service) and the event page fetcher (the service's proxy first),
// and an empty record of calendar fetches.
rank::RankHooks build_rank_hooks(const std::filesystem::path& vault);

// Success: "wrote {}" and "{result} {summary}" on `out`, 0. Error: "brisol-engine: {}" on `err`,
// 2 for BadRunId and BadDate, 1 otherwise.
int print_rank_result(const rank::RankResult& result, std::ostream& out, std::ostream& err);

// The vault's revision for a rank command's run records, asked now: started as the process
// starts, git runs while the engine loads its zone database. Null for every other command.
std::unique_ptr<runs::RevisionQuestion> ask_revision_early(const Command& command);

// The whole command: the vault check, hooks, run, printing; returns the exit code. `revision`:
// the question ask_revision_early asked, if any.
int run_rank_command(const command::Rank& command,
                     std::unique_ptr<runs::RevisionQuestion> revision = nullptr);

}  // namespace brisol::shell
