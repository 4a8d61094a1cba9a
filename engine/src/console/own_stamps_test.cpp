#include "console/own_stamps.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/json_value.hpp"

namespace brisol::console {
namespace {

journal::JournalRecord record_at(const std::string& ts, const std::string& device) {
  return journal::JournalRecord::from_json(
      JsonValue::object({{"ts", ts}, {"device", device}, {"op", "set"}, {"path", "tasks/a.md"}}));
}

// A look at 13:00:10: another desktop's record 50 minutes ahead made this desktop stamp its
// change of 13:00:00 just after it. That change is no news since the look; the other desktop's
// record and a change of this desktop dated past the floor are.
TEST(OwnStamps, ThisDesktopsChangeStampedAheadIsNotAfterALookThatFollowedIt) {
  const std::string here = journal::device_name();
  const journal::JournalRecords records = {
      record_at("2026-03-04T12:59:00.000Z", here),
      record_at("2026-03-04T13:50:00.000Z", "laptop-2"),
      record_at("2026-03-04T13:50:00.001Z", here),
      record_at("2026-03-04T13:55:00.000Z", here),
  };
  struct Case {
    const char* at;
    std::vector<bool> after;
    std::vector<bool> own_by;
  };
  const std::vector<Case> cases = {
      {"2026-03-04T13:00:10.000Z", {false, true, false, true}, {true, false, true, false}},
      // Another desktop's record more than an hour ahead of the look orders nothing.
      {"2026-03-04T12:40:00.000Z", {true, true, true, true}, {false, false, false, false}},
      // A stamp that does not read is compared as stored.
      {"not a time", {false, false, false, false}, {false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    const OwnStamps stamps(records, std::string_view(c.at));
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(stamps.after(records[i]), c.after[i]) << i;
      EXPECT_EQ(stamps.own_by(records[i]), c.own_by[i]) << i;
    }
  }
}

}  // namespace
}  // namespace brisol::console
