// Appending many journal records at once: a batch of new notes journals thousands of records,
// and one open, lock and write of their lines costs what one record's append costs.
#pragma once

#include <expected>
#include <span>

#include "journal/journal.hpp"

namespace brisol::journal {

// append_journal_record of every record, in order: the lines bound for one day file go out in
// one locked append-mode write (whole lines, CR LF each), so nothing another process appends
// lands between them. Stamps `seq` and the time as a single append does; on failure, the records of the
// failed write and after it are not written (those before it may be). The lines are copied
// first to `copy` (none: copied nowhere), whatever transaction is open on the handle.
std::expected<void, JournalError> append_journal_records(Journal& journal,
                                                         std::span<JsonValue> records,
                                                         JournalLineCopy* copy);

}  // namespace brisol::journal
