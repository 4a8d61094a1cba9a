/*
 * Checks the reading of iCalendar date values, UNTIL values, durations and event times, and the
 * arithmetic and occurrence lookup built on them. Tables hold inputs beside expected results, and
 * most date results pass through one text renderer, so a single string comparison covers the kind
 * of value, its fields and the unreadable case. Expected times are civil times of the feed zone,
 * so they already include the shift from UTC or a TZID zone. The cases share no mutable state and
 * can run in any order.
 */
#include "ics/ics_time.hpp"

#include <date/tz.h>
#include <gtest/gtest.h>

#include "ics/zones.hpp"

namespace brisol::ics {
namespace {

using namespace std::chrono;

const date::time_zone* zone(std::string_view name) { return lookup_zone(name); }

CivilDateTime at(int y, unsigned m, unsigned d, int hour = 0, int minute = 0, int second = 0) {
  return CivilDateTime::at(year{y} / month{m} / day{d}, hour, minute, second);
}

// Renders the three outcomes differently: "none" for an unreadable value, a "date " prefix for an
// all-day date, and a bare date with time for a date-time. A date read as midnight of the same day
// would therefore not match.
std::string shown(const std::optional<IcsTime>& t) {
  if (!t) return "none";
  if (const auto* d = std::get_if<year_month_day>(&*t)) return "date " + format_iso_date(*d);
  const auto& c = std::get<CivilDateTime>(*t);
  // A four-digit year gives 19 characters, as in "2025-01-09 03:30:00", so 32 bytes leave room for
  // the terminator.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s %02d:%02d:%02d", format_iso_date(c.date).c_str(), c.hour(),
                c.minute(), c.second());
  return buf;
}

// The first two rows show that "Z" outranks TZID: 09:30 UTC is 03:30 in Chicago, six hours behind
// in January, even when Paris is named. The New York row goes through UTC: 09:30 there is 14:30
// UTC, hence 08:30 in Chicago. An unknown TZID gives nothing and does not fall back to the feed
// zone.
TEST(IcsTime, ParseTable) {
  const struct {
    std::string_view value;
    IcsParams params;
    std::string_view feed_zone;
    std::string_view want;
  } cases[] = {
      {"20250109T093000Z", {}, "America/Chicago", "2025-01-09 03:30:00"},
      {"20250109T093000Z", {{"TZID", "Europe/Paris"}}, "America/Chicago", "2025-01-09 03:30:00"},
      {"20250109T093000", {{"TZID", "America/New_York"}}, "America/Chicago", "2025-01-09 08:30:00"},
      {"20250109T093000", {{"TZID", "Nowhere/City"}}, "America/Chicago", "none"},
      {"20250109T093000", {}, "America/Chicago", "2025-01-09 09:30:00"},  // floating
      {"20250109T0930", {}, "America/Chicago", "none"},
      {"20250109T093000.5", {}, "America/Chicago", "none"},
      {"20250109T093060", {}, "America/Chicago", "none"},
      {"20250109", {}, "America/Chicago", "date 2025-01-09"},
      {"20250109T1000", {{"VALUE", "date"}}, "America/Chicago", "date 2025-01-09"},
      {"2025010", {{"VALUE", "DATE"}}, "America/Chicago", "none"},
      {"20250230", {}, "America/Chicago", "none"},
      {"00000101", {}, "America/Chicago", "none"},
      // A wall-clock time skipped by the spring change moves forward by the gap.
      {"20250309T023000", {{"TZID", "America/Chicago"}}, "America/Chicago", "2025-03-09 03:30:00"},
      // A repeated one takes the earlier instant (01:30 CDT is 06:30 UTC).
      {"20251102T013000", {{"TZID", "America/Chicago"}}, "UTC", "2025-11-02 06:30:00"},
      // Zone names as real exports write them.
      {"20250109T093000",
       {{"TZID", "\"Central Standard Time\""}},
       "America/New_York",
       "2025-01-09 10:30:00"},
      {"20250709T093000", {{"TZID", "Europe/lisbon"}}, "UTC", "2025-07-09 08:30:00"},
      {"20250109T093000",
       {{"TZID", "/example.org/20050126_1/America/New_York"}},
       "America/Chicago",
       "2025-01-09 08:30:00"},
      {"99991231T233000Z", {}, "Asia/Tokyo", "none"},  // past the last representable day
  };
  // The streamed value names the failing row, but several rows share one value and differ only in
  // parameters or feed zone, so compare the wanted text as well.
  for (const auto& c : cases) {
    EXPECT_EQ(shown(parse_ics_time(c.value, c.params, zone(c.feed_zone))), c.want) << c.value;
  }
}

TEST(IcsTime, UntilAndDayArithmetic) {
  const auto* chicago = zone("America/Chicago");
  EXPECT_EQ(parse_until_time("20250304", chicago), at(2025, 3, 4, 23, 59, 59));
  // On 4 March Chicago is still on standard time, six hours behind UTC, so 12:00Z becomes 06:00
  // local.
  EXPECT_EQ(parse_until_time("20250304T120000Z", chicago), at(2025, 3, 4, 6));
  EXPECT_EQ(parse_until_time("garbage", chicago), std::nullopt);
  // Going back four days from 4 March lands on 28 February because 2025 is not a leap year; the
  // time of day is untouched.
  EXPECT_EQ(add_days_to_date_time(at(2025, 3, 4, 9, 30), -4), at(2025, 2, 28, 9, 30));
  EXPECT_EQ(add_days_to_date_time(at(9999, 12, 31), 1), std::nullopt);
  // The largest day count must come back as nothing, not wrap round to some valid date.
  EXPECT_EQ(add_days_to_date_time(at(2025, 1, 1), INT64_MAX), std::nullopt);
  // The whole day gives 5 March 22:00, then three hours cross midnight to 6 March 01:00.
  EXPECT_EQ(add_length(at(2025, 3, 4, 22), IcsLength{1, hours{3}}), at(2025, 3, 6, 1));
  // Crossing midnight alone does not make a day: three hours elapsed give zero days and a rest of
  // three hours, not one day with a negative rest.
  EXPECT_EQ(length_between(at(2025, 3, 4, 22), at(2025, 3, 5, 1)), (IcsLength{0, hours{3}}));
}

// Weeks fold into days, and a leading minus reaches the rest as well as the days. "P1H" fails
// because hours belong after the "T", a "P" or "PT" with no amount is unreadable, and a number too
// large for the type gives nothing.
TEST(IcsTime, Durations) {
  const struct {
    std::string_view text;
    std::optional<IcsLength> want;
  } cases[] = {
      {"PT1H30M", IcsLength{0, minutes{90}}},
      {"P1DT2H", IcsLength{1, hours{2}}},
      {"P2W", IcsLength{14, {}}},
      {"-PT15M", IcsLength{0, -minutes{15}}},
      {"+P1D", IcsLength{1, {}}},
      {"P", std::nullopt},
      {"PT", std::nullopt},
      {"P1H", std::nullopt},
      {"1H", std::nullopt},
      {"PT99999999999999999999S", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ics_duration(c.text), c.want) << c.text;
}

TEST(IcsTime, EventTimes) {
  const auto* chicago = zone("America/Chicago");
  // Folds the result into one string: the error text, or both times with " all" appended for an
  // all-day event. Start and end are wrapped as date-times, so an all-day event prints midnight
  // times, not the "date " form.
  const auto times = [&](std::vector<std::string> lines,
                         std::optional<IcsLength> length = std::nullopt) -> std::string {
    auto t = read_event_times(build_event_properties(lines), chicago, length);
    if (!t) return t.error();
    return shown(IcsTime{t->start}) + " / " + shown(IcsTime{t->end}) + (t->all_day ? " all" : "");
  };
  EXPECT_EQ(times({"SUMMARY:x"}), "no DTSTART");
  EXPECT_EQ(times({"DTSTART:2025"}), "unparseable date");
  EXPECT_EQ(times({"DTSTART:20250304T100000"}), "no DTEND");
  // An end equal to the start is refused too, so a zero-length event never reads.
  EXPECT_EQ(times({"DTSTART:20250304T100000", "DTEND:20250304T100000"}), "non-positive duration");
  // An unreadable DTEND is an error of its own, unlike an unreadable DURATION, which gives way to
  // the default length.
  EXPECT_EQ(times({"DTSTART:20250304T100000", "DTEND:bad"}), "unparseable date");
  EXPECT_EQ(times({"DTSTART;VALUE=DATE:20250304"}),
            "2025-03-04 00:00:00 / 2025-03-05 00:00:00 all");
  EXPECT_EQ(times({"DTSTART:20250304T100000"}, IcsLength{0, hours{1}}),
            "2025-03-04 10:00:00 / 2025-03-04 11:00:00");
  // DURATION: used without DTEND, DTEND wins over it, unreadable counts as absent.
  EXPECT_EQ(times({"DTSTART:20250304T100000", "DURATION:PT45M"}),
            "2025-03-04 10:00:00 / 2025-03-04 10:45:00");
  EXPECT_EQ(times({"DTSTART:20250304T100000", "DURATION:PT45M", "DTEND:20250304T120000"}),
            "2025-03-04 10:00:00 / 2025-03-04 12:00:00");
  EXPECT_EQ(times({"DTSTART:20250304T100000", "DURATION:soon"}, IcsLength{0, hours{2}}),
            "2025-03-04 10:00:00 / 2025-03-04 12:00:00");
  // A negative DURATION does read, putting the end at 09:00, and is then refused for lying before
  // the start.
  EXPECT_EQ(times({"DTSTART:20250304T100000", "DURATION:-PT1H"}), "non-positive duration");
}

TEST(IcsTime, FindOccurrence) {
  const std::vector<CivilDateTime> occurrences = {at(2025, 3, 3, 10), at(2025, 3, 5, 10),
                                                  at(2025, 3, 5, 14)};
  // The exact match at index 2 wins although index 1 is an earlier occurrence on the same date.
  EXPECT_EQ(find_occurrence(occurrences, IcsTime{at(2025, 3, 5, 14)}), 2u);
  EXPECT_EQ(find_occurrence(occurrences, IcsTime{at(2025, 3, 5, 9)}), 1u);  // same date
  EXPECT_EQ(find_occurrence(occurrences, IcsTime{year{2025} / 3 / 3}), 0u);
  EXPECT_EQ(find_occurrence(occurrences, IcsTime{year{2025} / 3 / 4}), std::nullopt);
}

}  // namespace
}  // namespace brisol::ics
