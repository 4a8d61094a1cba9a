// What the engine promises about who wrote what, checked after a command and the runs that
// follow it: an agent never writes over a field the student set, a command's records are its
// writer's, a change is journaled once, nothing the seen ledger holds is made again, and no
// deletion is pushed for a note that is there.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "crash/checks.hpp"
#include "support/fake_service.hpp"
#include "text/json_value.hpp"

namespace brisol::crash {

namespace fs = std::filesystem;

// Judge-once: no record not in `earlier` by an agent sets a field of a note whose field a human
// set before it (in journal order). The settlement of a card, which carries out the student's
// answer, is not an agent's judgment.
void check_student_fields_kept(const std::vector<JsonValue>& records,
                               const std::set<std::string>& earlier, Tally& tally);

// Every record not in `earlier` is by `writer` (the actor of the command that ran), journaled as
// the command's own (not as an external edit).
void check_records_by_writer(const std::vector<JsonValue>& records,
                             const std::set<std::string>& earlier, const std::string& writer,
                             Tally& tally);

// No change journaled twice by this desk: no record not in `earlier` changes the same note's
// same field from the same old value, by the same actor, as another record of the journal does
// (a close whose record a held copy already wrote, closed again; a field both written and read
// back as a hand edit).
void check_changes_once(const std::vector<JsonValue>& records, const std::set<std::string>& earlier,
                        Tally& tally);

// The uids of the seen ledger (state/ingest-seen.md) no note carries as its source uid (itself
// or followed by ":"): items the student deleted after they were made.
std::set<std::string> seen_uids_without_note(const fs::path& vault);
// None of `gone` (what seen_uids_without_note gave before the command) is a note's source uid
// again, and no uid is on two lines of the ledger.
void check_seen_not_made_again(const fs::path& vault, const std::set<std::string>& gone,
                               Tally& tally);

// Of the account's note items from index `from` on (those the runs checked pushed), no deletion
// marker by `device` names a note the vault has.
void check_no_deletion_of_present_notes(const fs::path& vault,
                                        const std::vector<testing::FakeSyncAccount::Note>& items,
                                        std::size_t from, const std::string& device, Tally& tally);

}  // namespace brisol::crash
