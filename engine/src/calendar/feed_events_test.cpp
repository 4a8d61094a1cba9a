/*
 * Checks how ICS event text becomes busy intervals and skip messages. Most tests pass bare VEVENT
 * blocks to read, which wraps them in a calendar, reads them against a fixed window in March 2025
 * and prints the result as text, so one string comparison covers times, titles, order and skips
 * together. The tests of the daylight-saving gap and of malformed bodies call read_feed_events
 * directly, because they need other windows or a body without the wrapper.
 */
#include "calendar/feed_events.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "calendar/snapshot.hpp"
#include "ics/zones.hpp"

namespace brisol::calendar {
namespace {

using namespace std::chrono;

// With the hour and minute left out this is midnight, which is how the window bounds are written.
CivilDateTime feed_time(int y, unsigned m, unsigned d, int hour = 0, int minute = 0) {
  return CivilDateTime::at(year{y} / month{m} / day{d}, hour, minute);
}

// The wrapper lines end in CRLF while the event blocks in the tests end in a bare LF, so the
// bodies built here mix both line endings.
std::string calendar(std::string_view events) {
  return fmt::format("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n{}END:VCALENDAR\r\n", events);
}

// The events as snapshot spans with titles, one per line, then the skips.
std::string read(std::string_view events, std::string_view zone = "America/Chicago") {
  // The window runs from 2025-03-04 00:00 up to, but not including, 2025-04-01 00:00, read as
  // civil time of the given zone. Expected texts depend on these bounds.
  const FeedEvents got = read_feed_events(calendar(events), ics::lookup_zone(zone),
                                          feed_time(2025, 3, 4), feed_time(2025, 4, 1));
  std::string out;
  for (const auto& e : got.events) out += format_snapshot_span(e) + " " + e.title + "\n";
  // The leading mark keeps a skip apart from an event line, so an event that vanishes silently and
  // one that is reported give different texts.
  for (const auto& s : got.skips) out += "! " + s + "\n";
  return out;
}

// An interval touching the window only at its edge is dropped: one ends exactly at 2025-03-04
// 00:00, another starts exactly at 2025-04-01 00:00. The overnight event reaches 30 minutes into
// the window and is kept whole, with its start still on 3 March. Career fair has no DTEND and,
// being all-day, gets one day. The lecture's 15:30Z is 09:30 in Chicago, six hours behind UTC on
// that date.
TEST(CalendarFeedEvents, SingleEventsAndWindowEdges) {
  EXPECT_EQ(read("BEGIN:VEVENT\nSUMMARY:Career fair\nDTSTART;VALUE=DATE:20250304\nEND:VEVENT\n"
                 "BEGIN:VEVENT\nSUMMARY:CS 101 Lecture\nDTSTART:20250304T153000Z\n"
                 "DTEND:20250304T164500Z\nEND:VEVENT\n"
                 "BEGIN:VEVENT\nSUMMARY:Night lab\nDTSTART;TZID=America/Chicago:20250304T220000\n"
                 "DTEND;TZID=America/Chicago:20250305T010000\nEND:VEVENT\n"
                 "BEGIN:VEVENT\nSUMMARY:ends at window start\nDTSTART:20250303T220000\n"
                 "DTEND:20250304T000000\nEND:VEVENT\n"
                 "BEGIN:VEVENT\nSUMMARY:starts at window end\nDTSTART:20250401T000000\n"
                 "DTEND:20250401T010000\nEND:VEVENT\n"
                 "BEGIN:VEVENT\nSUMMARY:overnight\nDTSTART:20250303T230000\n"
                 "DTEND:20250304T003000\nEND:VEVENT\n"),
            "2025-03-03 23:00–2025-03-04 00:30 overnight\n"
            "2025-03-04–2025-03-05 (all day) Career fair\n"
            "2025-03-04 09:30–10:45 CS 101 Lecture\n"
            "2025-03-04 22:00–2025-03-05 01:00 Night lab\n");
}

// Each block from a to g fails for a different reason, and the messages follow file order. Event c
// has a clock time but neither DTEND nor DURATION, so no length can be assumed as it is for an
// all-day event. Event d mixes a timed start with a date-only end. The last block has the same
// unusable monthly rule as f, but its UNTIL of 2024-03-01 lies before the window, so it gives no
// message.
TEST(CalendarFeedEvents, SkipMessagesInOrder) {
  EXPECT_EQ(read("BEGIN:VEVENT\nSUMMARY:a\nEND:VEVENT\n"
                 "BEGIN:VEVENT\nSUMMARY:b\nDTSTART:2025\nEND:VEVENT\n"
                 "BEGIN:VEVENT\nSUMMARY:c\nDTSTART:20250305T100000\nEND:VEVENT\n"
                 "BEGIN:VEVENT\nSUMMARY:d\nDTSTART:20250305T100000\nDTEND;VALUE=DATE:20250306\n"
                 "END:VEVENT\n"
                 "BEGIN:VEVENT\nSUMMARY:e\nDTSTART:20250305T100000\nDTEND:20250305T090000\n"
                 "END:VEVENT\n"
                 "BEGIN:VEVENT\nSUMMARY:f\nDTSTART:20250305T100000\nDTEND:20250305T110000\n"
                 "RRULE:FREQ=MONTHLY\nEND:VEVENT\n"
                 "BEGIN:VEVENT\nSUMMARY:g\nDTSTART:20250305T100000\nDTEND:20250305T110000\n"
                 "RRULE:FREQ=WEEKLY;INTERVAL=0\nEND:VEVENT\n"
                 "BEGIN:VEVENT\nDTSTART:20240105T100000\nDTEND:20240105T110000\n"
                 "RRULE:FREQ=MONTHLY;UNTIL=20240301\nEND:VEVENT\n"),
            "! skipped (no DTSTART): a\n"
            "! skipped (unparseable date): b\n"
            "! skipped (no DTEND): c\n"
            "! skipped (malformed DTEND): d\n"
            "! skipped (non-positive duration): e\n"
            "! skipped recurrence (MONTHLY): f\n"
            "! skipped recurrence (INTERVAL=0): g\n");
}

// The rule gives 10:00 on 3, 4, 5 and 6 March. The 3rd is before the window, the 4th is excluded
// by a date, which removes it at whatever hour it starts, and the 5th by its exact time. The
// exclusion for 6 March says 09:00, matches no occurrence and leaves the 10:00 one in place.
TEST(CalendarFeedEvents, RecurrenceWithExclusions) {
  EXPECT_EQ(read("BEGIN:VEVENT\nSUMMARY:Lab\nDTSTART:20250303T100000\nDTEND:20250303T110000\n"
                 "RRULE:FREQ=DAILY;COUNT=4\nEXDATE;VALUE=DATE:20250304\n"
                 "EXDATE:20250305T100000,20250306T090000\nEND:VEVENT\n"),
            "2025-03-06 10:00–11:00 Lab\n");
}

// An override first removes the occurrence its RECURRENCE-ID names and then adds its own interval,
// unless it is cancelled or replaced by a later override. That is why the cancelled 18 March
// leaves no interval at all, and why "first move" disappears without a skip message.
TEST(CalendarFeedEvents, MovedAndCancelledOccurrences) {
  // Weekly with a count of three gives 10:00 on 4, 11 and 18 March, all inside the window.
  const std::string master =
      "BEGIN:VEVENT\nUID:s1\nSUMMARY:Seminar\nDTSTART:20250304T100000\nDTEND:20250304T110000\n"
      "RRULE:FREQ=WEEKLY;COUNT=3\nEND:VEVENT\n";
  // Moved from 10:00 to 14:00 (DTEND missing: the master's length applies), and cancelled.
  EXPECT_EQ(read(master +
                 "BEGIN:VEVENT\nUID:s1\nRECURRENCE-ID:20250311T100000\nSUMMARY:Seminar (moved)\n"
                 "DTSTART:20250311T140000\nEND:VEVENT\n"
                 "BEGIN:VEVENT\nUID:s1\nRECURRENCE-ID:20250318T100000\nSTATUS:CANCELLED\n"
                 "SUMMARY:Seminar\nDTSTART:20250318T100000\nDTEND:20250318T110000\nEND:VEVENT\n"),
            "2025-03-04 10:00–11:00 Seminar\n"
            "2025-03-11 14:00–15:00 Seminar (moved)\n");
  // An override listed before its master; two overrides of one occurrence: the last one counts.
  EXPECT_EQ(read("BEGIN:VEVENT\nUID:s1\nRECURRENCE-ID:20250311T100000\nSUMMARY:first move\n"
                 "DTSTART:20250311T130000\nDTEND:20250311T140000\nEND:VEVENT\n" +
                 master +
                 "BEGIN:VEVENT\nUID:s1\nRECURRENCE-ID:20250311T100000\nSUMMARY:second move\n"
                 "DTSTART:20250311T150000\nDTEND:20250311T160000\nEND:VEVENT\n"),
            "2025-03-04 10:00–11:00 Seminar\n"
            "2025-03-11 15:00–16:00 second move\n"
            "2025-03-18 10:00–11:00 Seminar\n");
  // Without a master the override counts on its own.
  EXPECT_EQ(read("BEGIN:VEVENT\nUID:other\nRECURRENCE-ID:20250311T100000\nSUMMARY:orphan\n"
                 "DTSTART:20250311T140000\nDTEND:20250311T150000\nEND:VEVENT\n"),
            "2025-03-11 14:00–15:00 orphan\n");
}

// A series whose first occurrence falls in New York's spring-forward gap (02:00 on 2024-03-10)
// keeps 02:00 in later weeks: only the occurrence inside the gap moves forward.
TEST(CalendarFeedEvents, StartInADaylightSavingGapMovesOnlyThatOccurrence) {
  // Sixty weekly occurrences run from 2024-03-10 to 2025-04-27, so one series serves both windows
  // below.
  const std::string series =
      "BEGIN:VEVENT\nUID:g\nSUMMARY:gap\nDTSTART;TZID=America/New_York:20240310T020000\n"
      "DTEND;TZID=America/New_York:20240310T023000\nRRULE:FREQ=WEEKLY;COUNT=60\nEND:VEVENT\n";
  // The end bound is exclusive at midnight on the 18th, so just the Sundays 10 and 17 March fit.
  const FeedEvents got = read_feed_events(calendar(series), ics::lookup_zone("America/New_York"),
                                          feed_time(2024, 3, 10), feed_time(2024, 3, 18));
  // The assertion leaves the test when the count differs, so the indexing below cannot run past
  // the end.
  ASSERT_EQ(got.events.size(), 2u);
  EXPECT_EQ(got.events[0].start, feed_time(2024, 3, 10, 3, 0));
  EXPECT_EQ(got.events[1].start, feed_time(2024, 3, 17, 2, 0));
  // 2025-01-26 is 46 weeks after the first occurrence. It must start at 02:00, not at the 03:00
  // the first one was moved to.
  const FeedEvents winter = read_feed_events(calendar(series), ics::lookup_zone("America/New_York"),
                                             feed_time(2025, 1, 26), feed_time(2025, 2, 1));
  ASSERT_EQ(winter.events.size(), 1u);
  EXPECT_EQ(winter.events[0].start, feed_time(2025, 1, 26, 2, 0));
}

// A feed repeating an event (same UID, no RECURRENCE-ID) counts one copy: the highest SEQUENCE,
// the later of equals. The overrides attach to the copy that counts.
TEST(CalendarFeedEvents, RepeatedMasterCountsOnce) {
  // Builds a half-hour series on 4 and 11 March under the UID s1. The sequence argument is a whole
  // property line with its newline, or empty to leave the property out. Title and hour differ
  // between copies, so the output shows which one won.
  const auto copy = [](std::string_view sequence, std::string_view title, int hour) {
    return fmt::format(
        "BEGIN:VEVENT\nUID:s1\n{}SUMMARY:{}\nDTSTART:20250304T{:02}0000\n"
        "DTEND:20250304T{:02}3000\nRRULE:FREQ=WEEKLY;COUNT=2\nEND:VEVENT\n",
        sequence, title, hour, hour);
  };
  struct Case {
    std::string body;
    std::string expected;
  };
  // The first two cases swap the file order to show that the higher SEQUENCE wins from either
  // position. "SEQUENCE:x" does not read as a number and counts as 0, so it ties with "SEQUENCE:0"
  // and the later copy wins. In the case with the override, the RECURRENCE-ID of 09:00 matches the
  // kept copy and not the stale 10:00 one, and the missing DTEND takes the kept copy's 30 minutes.
  const std::vector<Case> cases = {
      {copy("SEQUENCE:2\n", "new", 10) + copy("SEQUENCE:1\n", "old", 9),
       "2025-03-04 10:00–10:30 new\n2025-03-11 10:00–10:30 new\n"},
      {copy("SEQUENCE:1\n", "old", 9) + copy("SEQUENCE:2\n", "new", 10),
       "2025-03-04 10:00–10:30 new\n2025-03-11 10:00–10:30 new\n"},
      {copy("", "first", 9) + copy("", "second", 10),
       "2025-03-04 10:00–10:30 second\n2025-03-11 10:00–10:30 second\n"},
      {copy("SEQUENCE:x\n", "unreadable", 9) + copy("SEQUENCE:0\n", "zero", 10),
       "2025-03-04 10:00–10:30 zero\n2025-03-11 10:00–10:30 zero\n"},
      {copy("SEQUENCE:3\n", "kept", 9) + copy("SEQUENCE:1\n", "stale", 10) +
           "BEGIN:VEVENT\nUID:s1\nRECURRENCE-ID:20250311T090000\nSUMMARY:moved\n"
           "DTSTART:20250312T090000\nEND:VEVENT\n",
       "2025-03-04 09:00–09:30 kept\n2025-03-12 09:00–09:30 moved\n"},
      // Single events too: an updated copy replaces the first instead of double-booking.
      {"BEGIN:VEVENT\nUID:one\nSUMMARY:draft\nDTSTART:20250305T090000\nDTEND:20250305T100000\n"
       "END:VEVENT\nBEGIN:VEVENT\nUID:one\nSEQUENCE:1\nSUMMARY:final\n"
       "DTSTART:20250305T110000\nDTEND:20250305T120000\nEND:VEVENT\n",
       "2025-03-05 11:00–12:00 final\n"},
  };
  // The body is printed on failure, because the cases share one assertion.
  for (const auto& c : cases) EXPECT_EQ(read(c.body), c.expected) << c.body;
}

// The cancelled event also lacks a DTEND, yet no skip line is expected, since cancellation is
// checked before skip messages are written. Its lower-case status must match as well. TRANSP and
// an attendee's PARTSTAT do not affect the result, so both of those events still take up time.
TEST(CalendarFeedEvents, CancelledGivesNoBusyTimeButFreeAndDeclinedStay) {
  EXPECT_EQ(read("BEGIN:VEVENT\nSUMMARY:off\nSTATUS:cancelled\nDTSTART:20250305T100000\n"
                 "END:VEVENT\n"
                 "BEGIN:VEVENT\nSUMMARY:free\nTRANSP:TRANSPARENT\nDTSTART:20250305T100000\n"
                 "DTEND:20250305T110000\nEND:VEVENT\n"
                 "BEGIN:VEVENT\nSUMMARY:declined\nATTENDEE;PARTSTAT=DECLINED:mailto:a@b.c\n"
                 "DTSTART:20250305T120000\nDTEND:20250305T130000\nEND:VEVENT\n"),
            "2025-03-05 10:00–11:00 free\n"
            "2025-03-05 12:00–13:00 declined\n");
}

// The alarm nested in the event carries its own SUMMARY and a DTSTART in January. If either took
// the place of the event's value, the title would change or the interval would no longer be the
// expected one.
TEST(CalendarFeedEvents, AlarmLinesAreNotEventLines) {
  EXPECT_EQ(read("BEGIN:VEVENT\nSUMMARY:Quiz\nDTSTART:20250305T100000\nDTEND:20250305T110000\n"
                 "BEGIN:VALARM\nSUMMARY:Reminder\nDTSTART:20250101T000000\nEND:VALARM\n"
                 "END:VEVENT\n"),
            "2025-03-05 10:00–11:00 Quiz\n");
}

// The all-day end is exclusive: three days from 10 March cover the 10th, 11th and 12th and end at
// 00:00 on the 13th.
TEST(CalendarFeedEvents, DurationOnly) {
  EXPECT_EQ(read("BEGIN:VEVENT\nSUMMARY:Office hours\nDTSTART:20250305T100000\n"
                 "DURATION:PT1H30M\nEND:VEVENT\n"
                 "BEGIN:VEVENT\nSUMMARY:Trip\nDTSTART;VALUE=DATE:20250310\nDURATION:P3D\n"
                 "END:VEVENT\n"),
            "2025-03-05 10:00–11:30 Office hours\n"
            "2025-03-10–2025-03-13 (all day) Trip\n");
}

// The last event repeats in UTC, so its Chicago time moves from 17:30 on 4 March to 18:30 on 11
// March. Its UNTIL equals the start of the second occurrence, which still counts.
TEST(CalendarFeedEvents, RecurrenceInAnotherZoneKeepsItsWallClock) {
  // 09:00 in New York every Tuesday: 08:00 in Chicago both before and after New York's spring
  // change (2025-03-09), because both zones change on the same day. In UTC the hour moves.
  const std::string event =
      "BEGIN:VEVENT\nSUMMARY:Standup\nDTSTART;TZID=America/New_York:20250304T090000\n"
      "DTEND;TZID=America/New_York:20250304T093000\nRRULE:FREQ=WEEKLY;COUNT=2\nEND:VEVENT\n";
  EXPECT_EQ(read(event), "2025-03-04 08:00–08:30 Standup\n2025-03-11 08:00–08:30 Standup\n");
  // New York is five hours behind UTC on 4 March and four on 11 March, so 09:00 there becomes
  // 14:00 and then 13:00.
  EXPECT_EQ(read(event, "UTC"), "2025-03-04 14:00–14:30 Standup\n2025-03-11 13:00–13:30 Standup\n");
  // A quoted Windows zone name reads like the database name.
  EXPECT_EQ(read("BEGIN:VEVENT\nSUMMARY:Call\n"
                 "DTSTART;TZID=\"Eastern Standard Time\":20250305T090000\n"
                 "DTEND;TZID=\"Eastern Standard Time\":20250305T100000\nEND:VEVENT\n"),
            "2025-03-05 08:00–09:00 Call\n");
  // UNTIL in UTC, BYDAY read in the rule's own zone: Tuesday 23:30 in UTC is Tuesday 17:30 here.
  EXPECT_EQ(read("BEGIN:VEVENT\nSUMMARY:Late\nDTSTART:20250304T233000Z\n"
                 "DTEND:20250305T000000Z\nRRULE:FREQ=WEEKLY;BYDAY=TU;UNTIL=20250311T233000Z\n"
                 "END:VEVENT\n"),
            "2025-03-04 17:30–18:00 Late\n2025-03-11 18:30–19:00 Late\n");
}

// The bodies cover arbitrary bytes, unbalanced event markers, long runs of blanks, dates at both
// ends of the four-digit year range, extreme rule numbers and a list of empty exclusions. The
// contents of the result are not compared; what matters is that each call returns.
TEST(CalendarFeedEvents, HostileBodiesReadWithoutHarm) {
  std::string garbage;
  // Since 131 is odd, every run of 256 steps produces each byte value once, including NUL and
  // bytes above 127.
  for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>((i * 131) % 256));
  const std::string bodies[] = {
      garbage,
      "END:VEVENT\nBEGIN:VEVENT\nBEGIN:VEVENT\nEND:VEVENT\nEND:VEVENT\n",
      std::string(10000, ' ') + "BEGIN:VEVENT\n" + std::string(5000, '\t') + "END:VEVENT\n",
      "BEGIN:VEVENT\nDTSTART;TZID=\"\":99991231T235959\nDTEND:99991231T235959Z\n"
      "RRULE:FREQ=DAILY;INTERVAL=9223372036854775807;COUNT=-9223372036854775808\nEND:VEVENT\n",
      "BEGIN:VEVENT\nUID:x\nRECURRENCE-ID:00010101\nDTSTART:00010101T000000\n"
      "DURATION:P9999999999999W\nEND:VEVENT\nBEGIN:VEVENT\nUID:x\nRRULE:FREQ=WEEKLY;"
      "BYDAY=MO,TU,WE,TH,FR,SA,SU\nDTSTART;VALUE=DATE:00010101\nEXDATE:,,,;\nEND:VEVENT\n",
  };
  for (const auto& body : bodies) {
    const FeedEvents got = read_feed_events(body, ics::lookup_zone("America/Chicago"),
                                            feed_time(2025, 3, 4), feed_time(2025, 4, 1));
    // A loose upper bound, there to catch a rule that expands without limit.
    EXPECT_TRUE(got.events.size() <= 1000u);
  }
}

}  // namespace
}  // namespace brisol::calendar
