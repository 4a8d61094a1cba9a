/*
 * Checks the series helpers against fixed inputs, mostly as tables of input and expected result
 * run through one loop. Rules are read in the Chicago zone, so results that depend on a zone are
 * fixed too. Many rows come in pairs on either side of a limit, such as the largest 32-bit number
 * and the one after it, or five digits and six. The slot test builds its instances from week
 * offsets and compares whole entry lists, so order counts as well as content.
 */
#include "calendar/series_helpers.hpp"

#include <date/tz.h>
#include <gtest/gtest.h>

#include "ics/zones.hpp"
#include "support/test_dates.hpp"

namespace brisol::calendar {
namespace {

using std::chrono::day;
using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year;

// A zone behind UTC, which lets the UNTIL given in UTC fall on the previous local date.
const date::time_zone* chicago() { return ics::lookup_zone("America/Chicago"); }

// Each row compares the whole reading, so a flag set by mistake fails it as surely as a wrong
// value. Rows without a first date skip the expansion and show what the parts alone give: COUNT=10
// then has no end, while from January 20 its tenth weekly date is nine weeks later, March 24.
// COUNT=5000 keeps its count but gets no end, because the expansion does not reach that many
// occurrences.
TEST(SeriesRule, Table) {
  const Date first = ymd(2025, 1, 20);  // a Monday, six weeks before 2025-03-03
  const struct {
    std::vector<std::string> lines;
    std::optional<Date> first;
    SeriesRuleReading want;
  } cases[] = {
      {{"RRULE:FREQ=WEEKLY;BYDAY=MO,WE"}, first, {{"WEEKLY", 1, {}, {}}, {}, false, false}},
      {{"RRULE:FREQ=WEEKLY;INTERVAL=0"}, first, {{"WEEKLY", 1, {}, {}}, {}, false, true}},
      {{"RRULE:FREQ=WEEKLY;INTERVAL=-1"}, {}, {{"WEEKLY", 1, {}, {}}, {}, false, true}},
      {{"RRULE:FREQ=WEEKLY;INTERVAL=+2"}, first, {{"WEEKLY", 2, {}, {}}, {}, false, false}},
      {{"RRULE:FREQ=WEEKLY;INTERVAL=4294967295"},
       first,
       {{"WEEKLY", 4294967295u, {}, {}}, {}, false, false}},
      {{"RRULE:FREQ=WEEKLY;INTERVAL=4294967296"}, {}, {{"WEEKLY", 1, {}, {}}, {}, false, true}},
      {{"RRULE:FREQ=WEEKLY;COUNT=10"},
       first,
       {{"WEEKLY", 1, 10u, {}}, ymd(2025, 3, 24), false, false}},
      {{"RRULE:FREQ=WEEKLY;COUNT=10"}, {}, {{"WEEKLY", 1, 10u, {}}, {}, false, false}},
      {{"RRULE:FREQ=DAILY;COUNT=5000"}, first, {{"DAILY", 1, 5000u, {}}, {}, false, false}},
      {{"RRULE:FREQ=WEEKLY;COUNT=0"}, first, {{"WEEKLY", 1, 0u, {}}, {}, false, false}},
      {{"RRULE:FREQ=WEEKLY;COUNT=4294967296"}, {}, {{"WEEKLY", 1, {}, {}}, {}, false, true}},
      {{"RRULE:FREQ=WEEKLY;COUNT=3;UNTIL=20250301"},
       first,
       {{"WEEKLY", 1, 3u, ymd(2025, 3, 1)}, ymd(2025, 3, 1), false, false}},
      {{"RRULE:FREQ=WEEKLY;UNTIL=20250115T040000Z"},
       ymd(2025, 1, 6),
       {{"WEEKLY", 1, {}, ymd(2025, 1, 14)}, ymd(2025, 1, 14), false, false}},
      {{"RRULE:FREQ=WEEKLY;UNTIL=2025-03-01"}, first, {{"WEEKLY", 1, {}, {}}, {}, false, true}},
      {{"RRULE:FREQ=MONTHLY"}, first, {{"MONTHLY", 1, {}, {}}, {}, false, true}},
      {{"RRULE:freq=weekly"}, first, {{"WEEKLY", 1, {}, {}}, {}, false, false}},
      {{"RRULE:FREQ=WEEKLY;BYMONTH=3"}, first, {{"WEEKLY", 1, {}, {}}, {}, false, true}},
      {{"RDATE:20250305"}, first, {{"", 1, {}, {}}, {}, true, true}},
      {{"RRULE:FREQ=WEEKLY", "RDATE;VALUE=DATE:20250305", "EXDATE:20250127T090000"},
       first,
       {{"WEEKLY", 1, {}, {}}, {}, true, false}},
      {{"RRULE:FREQ=WEEKLY", "RRULE:FREQ=DAILY"}, first, {{"WEEKLY", 1, {}, {}}, {}, false, true}},
      {{"  RRULE:FREQ=DAILY  ", "EXRULE:FREQ=WEEKLY"},
       first,
       {{"DAILY", 1, {}, {}}, {}, false, true}},
      {{"RRULE:FREQ= ;INTERVAL= ;COUNT="}, {}, {{"", 1, {}, {}}, {}, false, false}},
      {{}, first, {{"", 1, {}, {}}, {}, false, true}},
  };
  for (const auto& c : cases) {
    // front() needs a non-empty list, and one row has no lines at all.
    const std::string label = c.lines.empty() ? "(none)" : c.lines.front();
    EXPECT_EQ(read_series_rule(c.lines, c.first, chicago()), c.want) << label;
  }
}

TEST(SeriesTitle, CutByCharacters) {
  EXPECT_EQ(clean_series_title(std::string(250, 'a')), std::string(200, 'a'));
  EXPECT_EQ(clean_series_title(" \t "), "(untitled)");
  EXPECT_EQ(clean_series_title("  CS 101 Lecture \n"), "CS 101 Lecture");
  // Each accented letter takes two bytes, so 200 characters are 400 bytes; a cut by bytes would
  // keep only 100 letters.
  std::string accents;
  for (int i = 0; i < 250; ++i) accents += "\xc3\xa9";
  EXPECT_EQ(clean_series_title(accents), accents.substr(0, 400));
  // The text has 201 characters; the cut at 200 drops the "b" and leaves a trailing space, which
  // is trimmed too, giving 199.
  EXPECT_EQ(clean_series_title(std::string(199, 'a') + " b"), std::string(199, 'a'));
  // The first four characters are "ab" and two spaces, so trimming after the cut leaves less than
  // the limit.
  EXPECT_EQ(cut_to_chars("ab  cd", 4), "ab");
  EXPECT_EQ(cut_to_chars("ab", 10), "ab");
}

// Rows pair a rejected word with a name that merely contains it, such as "MS Teams" with
// "Steamship Hall" and "PIN: 4411" with "Pinnacle Room". The last row has six digits outside
// ASCII, which must count as a dial-in number like any others.
TEST(SeriesPlace, UsableLines) {
  const struct {
    std::string_view line;
    bool usable;
  } cases[] = {
      {"Zoom meeting", false},
      {"Zoomer Hall", true},
      {"Room 204 123 456 789", false},
      {"Room 204, Meeting ID: 123", false},
      {"Room 12345", true},
      {"Room 123-456", false},
      {"Room 1 2 3 4 5 6", false},
      {"Room 12  3456", true},
      {"https://example.edu/room", false},
      {"www.example.edu", false},
      {"MEET.GOOGLE.com/abc-defg-hij", false},
      {"MS Teams", false},
      {"Steamship Hall", true},
      {"PIN: 4411", false},
      {"Pinnacle Room", true},
      {"Passcode", false},
      {"Science Hall 210", true},
      {"webex_room", false},
      {"Lab ٠١٢٣٤٥", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_usable_location(c.line), c.usable) << c.line;
}

// The two sources treat length differently: a location of 100 characters is cut to 80, while a
// description line of 81 is passed over and the next usable line taken.
TEST(SeriesPlace, LocationThenDescription) {
  const std::string long_line(100, 'h');
  const struct {
    std::string location;
    std::string description;
    std::optional<std::string> want;
  } cases[] = {
      {"\n  Hall 2  \nRoom 9", "Lab B", "Hall 2"},
      {"Zoom meeting\nRoom 5", "Lab B", "Lab B"},
      {"", "Join: https://example.zoom.us/j/1\r\nRoom 301, Main Building\r\n",
       "Room 301, Main Building"},
      {"", std::string(81, 'x') + "\n\n  Lab B ", "Lab B"},
      {long_line, "", std::string(80, 'h')},
      {"", "", std::nullopt},
      {"Zoom", "Meeting ID 123 456 789\nPasscode 42", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pick_series_location(c.location, c.description), c.want) << c.location;
  }
}

// Fills both times; all-day instances are written out below with empty ones instead.
SeriesInstance timed(const Date& d, TimeOfDay start, TimeOfDay end) { return {d, start, end}; }

TEST(SeriesMeets, SlotsSeenTwice) {
  std::vector<SeriesInstance> instances;
  const Date monday = ymd(2025, 3, 3);
  for (int week = 0; week < 4; ++week) {
    // Stepping through sys_days carries the offset across month ends, so week 3 gives March 24 and
    // 26.
    const Date mon{sys_days{monday} + days{7 * week}};
    const Date wed{sys_days{monday} + days{7 * week + 2}};
    instances.push_back(timed(mon, hm(10, 0), hm(10, 50)));
    instances.push_back(timed(wed, hm(10, 0), hm(10, 50)));
  }
  instances.push_back(timed(ymd(2025, 3, 7), hm(10, 0), hm(10, 50)));  // one Friday
  instances.push_back({ymd(2025, 3, 4), {}, {}});                      // all day
  instances.push_back({ymd(2025, 3, 11), {}, {}});
  // Friday shares the times of the other two days but was seen once, so it must not join their
  // entry. The all-day dates are both Tuesdays and would reach a count of two if they were
  // counted.
  EXPECT_EQ(group_instances_into_meets(instances),
            (std::vector<MeetsEntry>{{{"mon", "wed"}, hm(10, 0), hm(10, 50)}}));

  std::vector<SeriesInstance> two;
  for (int week = 0; week < 4; ++week) {
    // Wednesday is added first and Tuesday has the earliest start, so the expected order of
    // Monday, Tuesday, Wednesday can come neither from the input nor from the times.
    two.push_back(timed(Date{sys_days{monday} + days{7 * week + 2}}, hm(10, 0), hm(11, 15)));
    two.push_back(timed(Date{sys_days{monday} + days{7 * week}}, hm(10, 0), hm(10, 50)));
    two.push_back(timed(Date{sys_days{monday} + days{7 * week + 1}}, hm(8, 0), hm(9, 0)));
  }
  // Seconds count: these two never match each other.
  two.push_back(timed(ymd(2025, 3, 6), hm(8, 0), hm(9, 0)));
  two.push_back(timed(ymd(2025, 3, 13), hm(8, 0), hm(9, 0) + std::chrono::seconds{30}));
  // March 6 and 13 are both Thursdays. If the extra 30 seconds were dropped, their slot would
  // count two and "thu" would join the 08:00 entry.
  EXPECT_EQ(group_instances_into_meets(two),
            (std::vector<MeetsEntry>{{{"mon"}, hm(10, 0), hm(10, 50)},
                                     {{"tue"}, hm(8, 0), hm(9, 0)},
                                     {{"wed"}, hm(10, 0), hm(11, 15)}}));
  EXPECT_TRUE(group_instances_into_meets({}).empty());
}

}  // namespace
}  // namespace brisol::calendar
