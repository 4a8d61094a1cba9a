// The `info` command: open, close and list info items over the info library, returned to the
// shell as a CommandOutcome.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/command.hpp"
#include "shell/outcome.hpp"
#include "text/yaml_value.hpp"

namespace brisol::shell {

// Runs the parsed `info` subcommand.
CommandOutcome run_info_command(const command::Info& command);

// "opened {file name}". A bad --expires is a usage error; library errors are runtime errors.
CommandOutcome run_info_open(const std::filesystem::path& vault,
                             const std::optional<std::string>& actor, std::string_view via,
                             const command::InfoOpen& open);
// One "closed -> {archive path with backslashes}" per closed item.
CommandOutcome run_info_close(const std::filesystem::path& vault,
                              const std::optional<std::string>& actor, std::string_view via,
                              const command::InfoClose& close);
// One row per open item; no writes and no actor.
CommandOutcome run_info_list(const std::filesystem::path& vault);

// "{id}  {kind:<8}  expires={expires}  {title}".
std::string format_info_row(const YamlValue& item);

}  // namespace brisol::shell
