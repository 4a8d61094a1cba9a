// The names the engine gives its temporary files, each carrying the id of the process that
// writes it, so that one a killed process left behind can be told from one being written.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace brisol::inline vault {

// The process id in a name of the engine's temporary files, or nothing for any other name:
// ".{name}.tmp{id}" (a file replaced or made whole beside its name; ".rewrite.tmp{id}" for a long
// one) and ".batch{id}-{batch}-{n}.tmp" (a batch of note writes) anywhere; with `plain_names` also
// "{name}.tmp{id}" (a state file, log, ledger or configuration file replaced whole), a form only
// state/ and config/ hold, where no note lives.
std::optional<std::int64_t> leftover_process_id(std::string_view name, bool plain_names);

}  // namespace brisol::inline vault
