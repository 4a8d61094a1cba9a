// The journal re-apply pass of the rank run: a note that still holds the `old` value of the
// newest journaled set of one of its fields lost that engine write (a restore from an older
// copy, a sync that raced), so the `new` value is written back. No journal record is written:
// the change is already in the journal.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "journal/journal.hpp"
#include "journal/journal_digest.hpp"

namespace brisol::rank {

// How many of the newest set records the pass looks at.
inline constexpr std::size_t kReapplyWindow = journal::kDigestRecentSets;

// The writes journaled against a hand copy that carried a note's id, made before the id repair gave
// the copy an id of its own (a set of `id` away from that id, later, by the same desktop, at the
// record's path, with no record of the note itself standing at that path in between): they are
// the copy's, never the note's that keeps the id. `records` in record order; the lines of those
// writes.
std::unordered_set<std::string> repaired_copy_writes(const journal::JournalRecords& records);

// Returns one "re-applied {} on {} from journal {}" line per field written back. Every problem
// (missing or unreadable note, failed rewrite, a value that is not one line) skips silently. Does
// nothing while state/ holds an unfinished write (notes/roll_forward.hpp). A journal that does not
// read whole (the digest's gap, or the fresh look under the writer lock) writes nothing back from
// then on: a day file it missed may hold a newer set of the field, so a note that holds a record's
// `old` value may hold just what that set left. One line names the file: "reapply_journal
// skipped: {file} unreadable ({reason})".
std::vector<std::string> reapply_journal(const std::filesystem::path& vault,
                                         journal::Journal& journal);

}  // namespace brisol::rank
