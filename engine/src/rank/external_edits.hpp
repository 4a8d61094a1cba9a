// The external-edit pass of the rank run: every frontmatter value that differs from what the
// journal last said was changed outside the engine (a text editor, a file copy) and becomes a
// journal record by the student's actor with via "external"; a note the journal never saw gets
// an "external create" record. state/.journal-index.json caches the journal's last values so
// that each run folds only the recent records.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal.hpp"
#include "journal/journal_index.hpp"
#include "journal/journal_reader.hpp"

namespace brisol::rank {

// Returns the pass lines: "external edit {} on {}", "external create {}", "unwritable: {}" (the
// record could not be journaled; the index keeps its old value so the next run tries again),
// "journal has no migration records — ..." or "detect_external skipped: {}". Appends journal
// records and rewrites the index; never fails.
std::vector<std::string> detect_external(const std::filesystem::path& vault, journal::Journal& journal,
                                         const std::string& run_id);

// The pass for the one note at `rel` (vault-relative, as the listing spells it), judged against
// every record of its id: a note the journal never saw under its id (a hand copy just given an id
// of its own) gets its "external create" now, at the path where the student made it, before a
// write moves or changes it. Returns the pass lines. Leaves the index as it was (the next run
// folds the records) and drops the check a quiet run left.
std::vector<std::string> record_hand_made_note(const std::filesystem::path& vault,
                                               journal::Journal& journal,
                                               const std::optional<std::string>& run_id,
                                               std::string_view rel);

}  // namespace brisol::rank
