// The future-records check of the rank run: journal records stamped more than five minutes
// ahead of the machine's clock show that some device writing into the vault has a wrong clock.
// It only reports.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "journal/journal.hpp"

namespace brisol::rank {

// How far ahead of the clock a record may be stamped before it is reported.
inline constexpr std::chrono::seconds kFutureSlack{300};

// One "{} from {} is {} min in the future" line per record (all records, journal order) whose
// `ts` lies more than kFutureSlack after the platform clock; records whose `ts` does not read as
// a timestamp are skipped. It only reports, so a journal that does not read whole is reported on
// as far as it was read: a day file it could not read is named by the run's journal line (the
// journal's `unread`), and a future record in it waits for a run that reads it.
std::vector<std::string> find_future_records(journal::Journal& journal);

}  // namespace brisol::rank
