// Sweeping away the temporary files a killed run left in the vault (full copies of notes with
// their ids, state files half written), which no later run would otherwise remove and a file-sync
// tool would carry to every desktop.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace brisol::vault {

// Removes, from every folder the engine writes to (the eight note folders, state/ and config/),
// each regular file of the engine's temporary naming (vault/leftover_names.hpp) that belongs to no
// running process: its process is gone, or its last change lies further back than the longest a
// run waits for the run lock. A file of a running process (another run's, a `write`'s) is left
// alone, and so is anything that is not a regular file: a link is never followed or removed.
// A note a killed sync left between the two names of a case-only rename takes its new name.
// Returns the vault-relative paths removed, in folder and listing order. Never fails: a file that
// cannot be removed stays for the next run.
std::vector<std::string> sweep_leftovers(const std::filesystem::path& vault);

}  // namespace brisol::vault
