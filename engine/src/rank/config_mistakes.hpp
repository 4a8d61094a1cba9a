// Every mistake of the vault's configuration files that the engine reads, one line each, in the
// order of the files' names: the rank run names them among its warnings, so that a mistyped
// setting is never replaced by its default without a word.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace brisol::rank {

// config/actor.yaml, cloud.yaml, ingest.yaml, planning.yaml, runners.yaml and week_template.yaml.
// config/events.yaml is left to the events phase, which already names its own mistakes.
std::vector<std::string> config_mistakes(const std::filesystem::path& vault);

}  // namespace brisol::rank
