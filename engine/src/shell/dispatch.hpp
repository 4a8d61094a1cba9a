// Dispatch: runs the body of the parsed command and turns its result into the exit code.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runs/run_records.hpp"
#include "shell/command.hpp"
#include "shell/outcome.hpp"

namespace brisol::shell {

// Runs the command's body; returns the process exit code (0, 1 or 2). `revision`: the vault's
// revision a rank command asked early (ask_revision_early), for its run.
int dispatch(const Command& command, std::unique_ptr<runs::RevisionQuestion> revision = nullptr);

// The actor a note command writes as: `--actor` unchanged when given (the writer checks it),
// else the vault's human token from config/actor.yaml. A failed read is a usage error carrying
// the reader's message; the caller ends with it and does nothing else.
std::expected<std::string, CommandError> resolve_actor(const std::filesystem::path& vault,
                                                       const std::optional<std::string>& actor);

// Why a command that needs its vault to exist cannot run on `vault`: "vault not found: {}" or
// "vault is not a folder: {}"; nothing when it is a folder. Such a command never creates it.
std::optional<std::string> vault_folder_problem(const std::filesystem::path& vault);

}  // namespace brisol::shell
