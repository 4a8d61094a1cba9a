// The names the engine gives its temporary files, each carrying the id of the process that
// writes it, so that one a killed process left behind can be told from one being written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brisol::vault {

// The process id in a name of the engine's temporary files, or nothing for any other name:
// ".{name}.tmp{id}" (a file replaced or made whole beside its name; ".rewrite.tmp{id}" for a long
// one) and ".batch{id}-{batch}-{n}.tmp" (a batch of note writes) anywhere; with `plain_names` also
// "{name}.tmp{id}" (a state file, log, ledger or configuration file replaced whole), a form only
// state/ and config/ hold, where no note lives.
std::optional<std::int64_t> leftover_process_id(std::string_view name, bool plain_names);

// The temporary name a note takes between the two renames of a case-only rename, where the file
// system will not rename a note straight to a name it takes for the note's own (one that folds
// case): ".sync-case-{process}-{stamp}-{name}.tmp", with `name` the note's new name, so that the
// rename a killed process left half done can be finished. `stamp` is digits and capitals.
std::string case_rename_temp_name(std::int64_t process, std::string_view stamp,
                                  std::string_view name);

// What a case_rename_temp_name tells: the process that gave it and the note's new name.
struct CaseRenameLeftover {
  std::int64_t process = 0;
  std::string name;
};
std::optional<CaseRenameLeftover> case_rename_leftover(std::string_view name);

}  // namespace brisol::vault
