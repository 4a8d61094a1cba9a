// What a rank run needs of the whole journal, gathered by one streaming read that keeps only
// that: the warnings and gaps of a full read (the journal reader's, journal_reader.hpp, whose
// per-file step it reads with), whether a migration record exists, the newest record time,
// the newest field sets, the records of the last few days and the count of one run's records.
// A long journal holds hundreds of thousands of records of which a run uses a few hundred; the
// full list (load_journal_records) is read only by the steps that need a note's history.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "journal/journal.hpp"
#include "journal/journal_index.hpp"

namespace brisol::journal {

// How many of the newest field sets the digest keeps.
inline constexpr std::size_t kDigestRecentSets = 200;

struct JournalDigest {
  std::vector<std::string> warnings;  // as load_journal_records gives them for the whole journal
  // Every day file (or the folder) the read could not take in, in file order, named from the
  // vault; none when it read the whole journal. While there is one, records are missing from
  // every list and figure below: a decision that rests on them waits (the newest set of a field,
  // the newest record time), and a figure that only reports says what it could read.
  std::vector<JournalGap> gaps;
  // A create by an actor "system:migration..." is journaled, or may be: a day file the read
  // missed may hold one, so only a whole read says that the journal has none.
  bool has_migration = false;
  std::optional<std::string> greatest_ts;  // the greatest `ts` text (byte order)
  // The newest kDigestRecentSets `set` records that name a field, in record order.
  JournalRecords recent_sets;
  // "YYYY-MM-DD": every record whose ts sorts at or after it, or does not begin with a date, is
  // in `recent`, in record order.
  std::string since;
  JournalRecords recent;
  // This process's own appends go to the end of `recent`, and set this when one sorts before the
  // record ahead of it: journal_digest puts the list in record order again before handing it out
  // (a run that journals thousands of records would otherwise move the list's tail every time).
  bool recent_unsorted = false;
  std::int64_t run_records = 0;  // records whose run_id is the journal's counted_run_id
  // A read of every day file made while no journal index existed (a first run) folds them too,
  // for the pass that builds the index (take_journal_fold); dropped by the next own append.
  std::shared_ptr<JournalIndex> fold;
};

// The journal's digest: built from the full list when this process holds it, else by one
// streaming read of the day files that the journal day table (journal/journal_days.hpp) cannot
// answer for, which leaves the table current. Kept while the files carry the stamps it was read
// with (this process's own appends keep it current); any other change, or a gap, reads them again
// once invalidated. Sets the journal's warnings to those of a full read, and keeps its gaps in the
// journal's `unread`. `recent` starts three days before today's UTC date.
const JournalDigest& journal_digest(Journal& journal);

// The digest as a fresh read of the day files gives it (what journal_digest reads when it holds
// nothing), leaving the journal day table current. The names of the day files it had to open
// are added to `opened` when given.
JournalDigest read_journal_digest(const Journal& journal,
                                  std::vector<std::string>* opened = nullptr);

// The fold of every record of the day files (fold_journal_day_files) that the digest made as it
// read them all while no journal index existed, when the files are still as it read them and this
// process appended nothing since; else nothing. Handed out once.
std::optional<JournalIndex> take_journal_fold(Journal& journal);

// Keeps the digest equal to what a fresh read would give after appending `record` (as read back
// from its line) as the last line of its day file.
void add_to_journal_digest(Journal& journal, const JournalRecord& record);

}  // namespace brisol::journal
