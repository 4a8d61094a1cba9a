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

}  // namespace brisol::rank
