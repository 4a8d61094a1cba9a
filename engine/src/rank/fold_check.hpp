// The fold check, state/.fold-check: what a run of the external-edit pass that found nothing to
// fold or record leaves for the next run. It names the journal index and the note table that run
// saw (by their files' stamps), the index's `through`, the journal's greatest record time and a
// digest of the records the pass folded. A later run that finds all of these as they were, and
// every note as the note table has it, would read the same inputs and again find nothing: it can
// leave the index unread. It also names the journal's day files the fold read, by their stamps
// taken before that read: a later run that finds them as they were need not read them again to
// know the folded records are the same. Like the other derived state files it is safe to delete;
// any doubt (a damaged text, a stamp too close to the check's own write) means the index is read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_read.hpp"
#include "vault/row_trust.hpp"

namespace brisol::rank {

struct FoldCheck {
  platform::FileStamps index;  // state/.journal-index.json
  platform::FileStamps table;  // state/.note-table
  std::string through;         // the index's `through`
  std::string greatest;        // the journal's greatest `ts`
  std::string folded;          // sha256 of the folded records' lines, in record order
  // The journal's day files the folded records were read from (file name and stamps, taken
  // before the read), in listing order; none when they were not taken.
  std::vector<std::pair<std::string, platform::FileStamps>> days;
  friend bool operator==(const FoldCheck&, const FoldCheck&) = default;
};

// The check as written, when its text is whole and both files' stamps are settled before its own
// write (vault/row_trust.hpp). The day files are given only when each of their stamps is as old:
// else `days` is left empty. What was too close to the write is noted in `trust` when given.
std::optional<FoldCheck> read_fold_check(const std::filesystem::path& root,
                                         vault::RowTrust* trust = nullptr);

// Writes the check unless the file already holds it (and what was too close to its write is not
// old enough yet to be trusted from a check written now); the through and greatest
// texts (and the day files' names) must fit on a line (else nothing is written and an old check is
// removed). Failures are ignored: the check only saves reading.
void save_fold_check(const std::filesystem::path& root, const FoldCheck& check);

// Removes the check (a run that changed the index or found an edit).
void drop_fold_check(const std::filesystem::path& root);

std::filesystem::path fold_check_path(const std::filesystem::path& root);

}  // namespace brisol::rank
