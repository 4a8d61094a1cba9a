/*
 * Journals records in a test vault and compares the complete list of report lines, so wording and
 * order count too. Records go in first, then run() opens the journal and checks it. Times are
 * chosen around the five-minute limit.
 */
#include "rank/future_records.hpp"

#include <gtest/gtest.h>

#include "support/passes_test_vault.hpp"

namespace brisol::rank {
namespace {

using passes_test::PassesVault;

class FutureRecords : public PassesVault {
 protected:
  std::vector<std::string> run() {
    journal::Journal journal = journal::journal_open(vault());
    return find_future_records(journal);
  }
  void record(std::string ts, JsonValue device) {
    JsonValue r = {{"ts", std::move(ts)}, {"op", "set"}, {"id", "task_0123456789"}};
    // A discarded value stands for no device: the key is left out, which the report shows as
    // "None".
    if (!device.is_discarded()) r["device"] = std::move(device);
    journal_line(r);
  }
};

TEST_F(FutureRecords, ReportsRecordsMoreThanFiveMinutesAhead) {
  // The clock reads 2026-03-04T08:00:00Z.
  record("2026-03-04T08:05:00.000Z", "EXACT");        // 300 s ahead: allowed
  record("2026-03-04T08:05:00.999Z", "SAME-SECOND");  // still 300 whole seconds
  record("2026-03-04T08:05:01.000Z", "LAPTOP");       // 301 s: 5 min
  record("2026-03-04T08:10:00.000Z", JsonValue::value_t::discarded);
  // 10:10 at +02:00 is 08:10 UTC; the numeric device is printed as JSON.
  record("2026-03-04T10:10:00+02:00", 7);   // 10 min, written with an offset
  record("2026-03-05T08:00:00Z", "AHEAD");  // a day
  // Its date is past the 2026-03-02 cutoff, so the early date test does not drop it.
  record("2026-03-09 junk", "BAD");         // not a timestamp: skipped
  EXPECT_EQ(run(), (std::vector<std::string>{
                       "2026-03-04T08:05:01.000Z from LAPTOP is 5 min in the future",
                       "2026-03-04T08:10:00.000Z from None is 10 min in the future",
                       "2026-03-04T10:10:00+02:00 from 7 is 10 min in the future",
                       "2026-03-05T08:00:00Z from AHEAD is 1440 min in the future",
                   }));
}

TEST_F(FutureRecords, PastRecordsAndAnEmptyJournalGiveNothing) {
  EXPECT_TRUE(run().empty());
  record("2026-03-04T07:59:00.000Z", "DESK-7");
  EXPECT_TRUE(run().empty());
}

}  // namespace
}  // namespace brisol::rank
