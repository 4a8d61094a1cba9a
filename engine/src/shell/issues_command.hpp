// The `issues` command: open, list and address issue notes over the issue-note library, returned
// to the shell as a CommandOutcome.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/command.hpp"
#include "shell/outcome.hpp"
#include "text/yaml_value.hpp"

namespace brisol::shell {

// Runs the parsed `issues` subcommand. Every library error is a runtime error.
CommandOutcome run_issues_command(const command::Issues& command);

// "opened {file name}".
CommandOutcome run_issues_open(const std::filesystem::path& vault,
                               const std::optional<std::string>& actor, std::string_view via,
                               const command::IssuesOpen& open);
// One row per issue: the open ones, or with `all` every issue in issues/ and then archive/.
CommandOutcome run_issues_list(const std::filesystem::path& vault, bool all);
// "addressed -> {archive path with backslashes}".
CommandOutcome run_issues_address(const std::filesystem::path& vault,
                                  const std::optional<std::string>& actor, std::string_view via,
                                  const command::IssuesAddress& address);

// "{id}  {status:<9}  {target_kind:<8}  {categories:<20}  {snapshot title}  {body cut to 80}".
std::string format_issue_row(const YamlValue& record);

}  // namespace brisol::shell
