/*
 * Checks read_ics_series from calendar text to finished series, with every case read on the same
 * run date and in the Chicago zone. Two cases imitate Google and Outlook exports, one follows a
 * rule across differing summer time changes, one packs many small events into a single calendar,
 * and one varies the calendar name to test who counts as the owner. Small helpers build the CRLF
 * text and the expected instances, so that the expectations read as days of March and clock times.
 */
#include "calendar/ics_series.hpp"

#include <date/tz.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <initializer_list>

#include "ics/zones.hpp"

namespace brisol::calendar {
namespace {

using std::chrono::day;
using std::chrono::year;

// With this run date the 28-day window covers March 4 to March 31, so April 1 is already outside.
constexpr Date kSeriesRunDate = year{2025} / 3 / day{4};  // a Tuesday

const date::time_zone* chicago_zone() { return ics::lookup_zone("America/Chicago"); }

Date march(unsigned d) { return year{2025} / 3 / day{d}; }

// Ends every line, the last included, with CRLF, the line break of the iCalendar format.
std::string crlf(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (auto line : lines) {
    out += line;
    out += "\r\n";
  }
  return out;
}

// The end is a bare time of day: series_at(5, 23, 0, 1, 0) stands for 23:00 on March 5 to 01:00
// the next day.
SeriesInstance series_at(unsigned d, int h1, int m1, int h2, int m2) {
  return {march(d), hm(h1, m1), hm(h2, m2)};
}

// Returns a pointer into the given vector, which must outlive it, or null when no series has that
// UID.
const CalendarSeries* find(const std::vector<CalendarSeries>& series, std::string_view uid) {
  for (const auto& s : series) {
    if (s.source_uid == uid) return &s;
  }
  return nullptr;
}

// Keeps the order of the series, so comparing the result also checks how read_ics_series sorts
// them.
std::vector<std::string> series_uids(const std::vector<CalendarSeries>& series) {
  std::vector<std::string> out;
  for (const auto& s : series) out.push_back(s.source_uid);
  return out;
}

// A Google export: the owner's address as calendar name, a VTIMEZONE, alarms inside events.
const std::string kGoogleExport = crlf({
    "BEGIN:VCALENDAR",
    "PRODID:-//Google Inc//Google Calendar 70.9054//EN",
    "VERSION:2.0",
    "CALSCALE:GREGORIAN",
    "METHOD:PUBLISH",
    "X-WR-CALNAME:Student@Example.edu",
    "X-WR-TIMEZONE:America/Chicago",
    "BEGIN:VTIMEZONE",
    "TZID:America/Chicago",
    "X-LIC-LOCATION:America/Chicago",
    "BEGIN:DAYLIGHT",
    "TZOFFSETFROM:-0600",
    "TZOFFSETTO:-0500",
    "TZNAME:CDT",
    "DTSTART:19700308T020000",
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU",
    "END:DAYLIGHT",
    "BEGIN:STANDARD",
    "TZOFFSETFROM:-0500",
    "TZOFFSETTO:-0600",
    "TZNAME:CST",
    "DTSTART:19701101T020000",
    "RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU",
    "END:STANDARD",
    "END:VTIMEZONE",
    // Monday, Wednesday and Friday lecture; one Monday excluded.
    "BEGIN:VEVENT",
    "DTSTART;TZID=America/Chicago:20250113T100000",
    "DTEND;TZID=America/Chicago:20250113T105000",
    "RRULE:FREQ=WEEKLY;WKST=SU;UNTIL=20250502T045959Z;BYDAY=MO,WE,FR",
    "EXDATE;TZID=America/Chicago:20250310T100000",
    "DTSTAMP:20250301T120000Z",
    "UID:4f1c2b8e9a@google.com",
    "BEGIN:VALARM",
    "ACTION:DISPLAY",
    "SUMMARY:Alarm notification",
    "LOCATION:https://alarm.example",
    "TRIGGER:-P0DT0H10M0S",
    "END:VALARM",
    "DESCRIPTION:",
    "LOCATION:Science Hall 210",
    "SEQUENCE:0",
    "STATUS:CONFIRMED",
    "SUMMARY:CS 101 Lecture",
    "TRANSP:OPAQUE",
    "END:VEVENT",
    // The owner declined this one: no series.
    "BEGIN:VEVENT",
    "DTSTART;TZID=America/Chicago:20250114T140000",
    "DTEND;TZID=America/Chicago:20250114T150000",
    "RRULE:FREQ=WEEKLY;BYDAY=TU",
    "UID:declined@google.com",
    "ATTENDEE;CUTYPE=INDIVIDUAL;ROLE=REQ-PARTICIPANT;PARTSTAT=DECLINED;CN=Student;X-NUM-GUE",
    " STS=0:mailto:student@example.edu",
    "SUMMARY:Club I left",
    "END:VEVENT",
    // Tuesday lab: one occurrence moved from 10:00 to 14:00 (no DTEND: the master's length),
    // one cancelled.
    "BEGIN:VEVENT",
    "DTSTART;TZID=America/Chicago:20250211T100000",
    "DTEND;TZID=America/Chicago:20250211T115000",
    "RRULE:FREQ=WEEKLY;BYDAY=TU;COUNT=20",
    "UID:lab-7@google.com",
    "SUMMARY:Chem Lab",
    "DESCRIPTION:Join https://meet.example/abc\\nRoom: Chem 120",
    "END:VEVENT",
    "BEGIN:VEVENT",
    "RECURRENCE-ID;TZID=America/Chicago:20250311T100000",
    "DTSTART;TZID=America/Chicago:20250311T140000",
    "UID:lab-7@google.com",
    "SUMMARY:Chem Lab (moved)",
    "END:VEVENT",
    "BEGIN:VEVENT",
    "RECURRENCE-ID;TZID=America/Chicago:20250318T100000",
    "DTSTART;TZID=America/Chicago:20250318T100000",
    "DTEND;TZID=America/Chicago:20250318T115000",
    "STATUS:CANCELLED",
    "UID:lab-7@google.com",
    "END:VEVENT",
    // A single event is not a series.
    "BEGIN:VEVENT",
    "DTSTART;TZID=America/Chicago:20250306T120000",
    "DTEND;TZID=America/Chicago:20250306T130000",
    "UID:single@google.com",
    "SUMMARY:Advising",
    "END:VEVENT",
    "END:VCALENDAR",
});

TEST(IcsSeries, GoogleExport) {
  const auto series = read_ics_series(kGoogleExport, "school", chicago_zone(), kSeriesRunDate);
  EXPECT_EQ(series_uids(series),
            (std::vector<std::string>{"gcal-series:4f1c2b8e9a", "gcal-series:lab-7"}));

  const CalendarSeries* lecture = find(series, "gcal-series:4f1c2b8e9a");
  ASSERT_NE(lecture, nullptr);
  EXPECT_EQ(lecture->calendar, "school");
  // The alarm nested in this event has a SUMMARY and a LOCATION of its own, placed before those of
  // the event; neither may leak into title or where.
  EXPECT_EQ(lecture->title, "CS 101 Lecture");
  EXPECT_EQ(lecture->where, "Science Hall 210");
  // UNTIL is 04:59:59 UTC on May 2, which is 23:59:59 on May 1 in Chicago, so the local date is
  // one day earlier than the text suggests.
  EXPECT_EQ(lecture->rule, (SeriesRule{"WEEKLY", 1, std::nullopt, year{2025} / 5 / day{1}}));
  EXPECT_EQ(lecture->until, year{2025} / 5 / day{1});
  EXPECT_FALSE(lecture->unsupported);
  EXPECT_FALSE(lecture->rdate);
  EXPECT_TRUE(lecture->has_master);
  // The date of DTSTART, although it lies weeks before the window.
  EXPECT_EQ(lecture->first, year{2025} / 1 / day{13});
  EXPECT_EQ(lecture->last_seen, kSeriesRunDate);
  EXPECT_EQ(lecture->event_type, std::nullopt);
  std::vector<SeriesInstance> want;
  // Mondays, Wednesdays and Fridays from March 5 to 31. March 10 is missing because of the EXDATE.
  for (unsigned d : {5u, 7u, 12u, 14u, 17u, 19u, 21u, 24u, 26u, 28u, 31u}) {
    want.push_back(series_at(d, 10, 0, 10, 50));
  }
  EXPECT_EQ(lecture->instances, want);
  EXPECT_EQ(lecture->meets,
            (std::vector<MeetsEntry>{{{"mon", "wed", "fri"}, hm(10, 0), hm(10, 50)}}));

  const CalendarSeries* lab = find(series, "gcal-series:lab-7");
  ASSERT_NE(lab, nullptr);
  EXPECT_EQ(lab->title, "Chem Lab");
  // This event has no LOCATION, so the place comes from its DESCRIPTION, where the line with the
  // link is passed over.
  EXPECT_EQ(lab->where, "Room: Chem 120");
  EXPECT_EQ(lab->rule, (SeriesRule{"WEEKLY", 1, 20u, std::nullopt}));
  // The end follows from the count: 20 weekly meetings from February 11 put the last one 19 weeks
  // later, on June 24.
  EXPECT_EQ(lab->until, year{2025} / 6 / day{24});
  EXPECT_FALSE(lab->unsupported);
  // March 11 shows the new start with the master's 110 minutes, as its override states no end.
  // March 18 is cancelled and missing.
  EXPECT_EQ(lab->instances,
            (std::vector<SeriesInstance>{series_at(4, 10, 0, 11, 50), series_at(11, 14, 0, 15, 50),
                                         series_at(25, 10, 0, 11, 50)}));
  // The single meeting at 14:00 is an instance but does not show up as a regular meeting time.
  EXPECT_EQ(lab->meets, (std::vector<MeetsEntry>{{{"tue"}, hm(10, 0), hm(11, 50)}}));
}

// An Outlook export: quoted Windows zone names, a list of EXDATEs, an opaque UID.
TEST(IcsSeries, WindowsZoneNamesAndExdateLists) {
  const std::string body = crlf({
      "BEGIN:VCALENDAR",
      "METHOD:PUBLISH",
      "PRODID:Microsoft Exchange Server 2010",
      "VERSION:2.0",
      "X-WR-CALNAME:Calendar",
      "BEGIN:VTIMEZONE",
      "TZID:Central Standard Time",
      "BEGIN:STANDARD",
      "DTSTART:16010101T020000",
      "TZOFFSETFROM:-0500",
      "TZOFFSETTO:-0600",
      "END:STANDARD",
      "END:VTIMEZONE",
      "BEGIN:VEVENT",
      "DESCRIPTION:\\n",
      "RRULE:FREQ=WEEKLY;UNTIL=20250430T150000Z;INTERVAL=1;BYDAY=TU,TH;WKST=SU",
      "EXDATE;TZID=\"Central Standard Time\":20250318T090000,20250320T090000",
      "UID:040000008200E00074C5B7101A82E0080000000000",
      "SUMMARY;LANGUAGE=en-US:Shift at library",
      "DTSTART;TZID=\"Central Standard Time\":20250204T090000",
      "DTEND;TZID=\"Central Standard Time\":20250204T130000",
      "CLASS:PUBLIC",
      "TRANSP:OPAQUE",
      "STATUS:CONFIRMED",
      "LOCATION;LANGUAGE=en-US:Library Front Desk",
      "END:VEVENT",
      "END:VCALENDAR",
  });
  const auto series = read_ics_series(body, "work", chicago_zone(), kSeriesRunDate);
  ASSERT_EQ(series.size(), 1u);
  const CalendarSeries& shift = series[0];
  // A UID without the Google suffix is kept whole behind the other prefix.
  EXPECT_EQ(shift.source_uid, "ics-series:040000008200E00074C5B7101A82E0080000000000");
  EXPECT_EQ(shift.title, "Shift at library");
  EXPECT_EQ(shift.where, "Library Front Desk");
  // The date of UNTIL itself, a Wednesday, not that of the last Tuesday or Thursday meeting before
  // it.
  EXPECT_EQ(shift.until, year{2025} / 4 / day{30});
  // The calendar is named "Calendar", so its owner is unknown. That does not matter here, because
  // the event lists no attendees who could have declined.
  EXPECT_FALSE(shift.unsupported);
  std::vector<SeriesInstance> want;
  // Tuesdays and Thursdays without March 18 and 20. Both dates come from one EXDATE line, so the
  // list must be split at its comma and each value read in the quoted zone.
  for (unsigned d : {4u, 6u, 11u, 13u, 25u, 27u}) want.push_back(series_at(d, 9, 0, 13, 0));
  EXPECT_EQ(shift.instances, want);
  EXPECT_EQ(shift.meets, (std::vector<MeetsEntry>{{{"tue", "thu"}, hm(9, 0), hm(13, 0)}}));
}

// A calendar stating its own IANA zones (VTIMEZONE with database names): a weekly 16:00 in
// Berlin stays 16:00 there, so it moves in Chicago while only one of the two zones has changed
// to summer time.
TEST(IcsSeries, RecurrenceKeepsTheWallClockOfItsOwnZone) {
  const std::string body = crlf({
      "BEGIN:VCALENDAR",
      "VERSION:2.0",
      "PRODID:-//Example Corp//Cal//EN",
      "BEGIN:VTIMEZONE",
      "TZID:Europe/Berlin",
      "END:VTIMEZONE",
      "BEGIN:VEVENT",
      "UID:reading-group",
      "DTSTART;TZID=Europe/Berlin:20250106T160000",
      "DTEND;TZID=Europe/Berlin:20250106T170000",
      "RRULE:FREQ=WEEKLY",
      "SUMMARY:Reading group",
      "LOCATION:https://zoom.example/j/1\\nLibrary 3",
      "END:VEVENT",
      "END:VCALENDAR",
  });
  const auto series = read_ics_series(body, "club", chicago_zone(), kSeriesRunDate);
  ASSERT_EQ(series.size(), 1u);
  // Chicago changes on March 9 and Berlin on March 30. In between, 16:00 in Berlin is 15:00 UTC
  // and 10:00 in Chicago; on March 31 it is 14:00 UTC and 09:00. March 3 precedes the window.
  EXPECT_EQ(series[0].instances,
            (std::vector<SeriesInstance>{series_at(10, 10, 0, 11, 0), series_at(17, 10, 0, 11, 0),
                                         series_at(24, 10, 0, 11, 0), series_at(31, 9, 0, 10, 0)}));
  // The 09:00 meeting of March 31 stands alone and adds no entry of its own.
  EXPECT_EQ(series[0].meets, (std::vector<MeetsEntry>{{{"mon"}, hm(10, 0), hm(11, 0)}}));
  EXPECT_EQ(series[0].where, std::nullopt);  // the first location line is a link
}

// Conditions and the lesser-used paths, one series each.
const std::string kEdgeCalendar = crlf({
    "begin:vcalendar",
    "BEGIN:VEVENT",
    "UID:expired-count",
    "DTSTART:20250204T090000",
    "DTEND:20250204T100000",
    "RRULE:FREQ=WEEKLY;COUNT=3",
    "END:VEVENT",
    "BEGIN:VEVENT",
    "UID:bymonth-next-week",
    "DTSTART:20250311T090000",
    "DTEND:20250311T100000",
    "RRULE:FREQ=WEEKLY;BYMONTH=3,4",
    "END:VEVENT",
    "BEGIN:VEVENT",
    "UID:bymonth-ended",
    "DTSTART:20250107T090000",
    "DTEND:20250107T100000",
    "RRULE:FREQ=WEEKLY;BYMONTH=1;UNTIL=20250201T000000Z",
    "END:VEVENT",
    "BEGIN:VEVENT",
    "UID:bymonth-counted",
    "DTSTART:20250107T090000",
    "DTEND:20250107T100000",
    "RRULE:FREQ=WEEKLY;BYMONTH=1,2,3;COUNT=40",
    "END:VEVENT",
    "BEGIN:VEVENT",
    "UID:night-lab",
    "DTSTART:20250305T230000",
    "DTEND:20250306T010000",
    "RRULE:FREQ=WEEKLY",
    "SUMMARY:Night lab",
    "END:VEVENT",
    "BEGIN:VEVENT",
    "UID:overnight",
    "DTSTART:20250305T200000",
    "DTEND:20250306T200000",
    "RRULE:FREQ=WEEKLY",
    "END:VEVENT",
    "BEGIN:VEVENT",
    "UID:office-hours",
    "DTSTART:20250306T150000",
    "DTEND:20250306T160000",
    "RRULE:FREQ=WEEKLY;BYDAY=TH,TH",
    "EXDATE;VALUE=DATE:20250313",
    "END:VEVENT",
    "BEGIN:VEVENT",
    "UID:seminar",
    "DTSTART:20250306T120000",
    "DTEND:20250306T130000",
    "RRULE:FREQ=WEEKLY;BYDAY=TH",
    "EXDATE;VALUE=DATE:20250313,garbage",
    "END:VEVENT",
    "BEGIN:VEVENT",
    "UID:rdate-too",
    "DTSTART:20250304T080000",
    "DTEND:20250304T083000",
    "RRULE:FREQ=WEEKLY",
    "RDATE:20250307T080000",
    "END:VEVENT",
    "BEGIN:VEVENT",
    "UID:rdate-only",
    "DTSTART:20250305T080000",
    "DURATION:PT45M",
    "RDATE:20250307T080000",
    "END:VEVENT",
    "BEGIN:VEVENT",
    "UID:duration-master",
    "DTSTART:20250304T130000",
    "DURATION:PT1H15M",
    "RRULE:FREQ=WEEKLY",
    "END:VEVENT",
    "BEGIN:VEVENT",
    "UID:no-end",
    "DTSTART:20250304T130000",
    "RRULE:FREQ=WEEKLY",
    "END:VEVENT",
    "BEGIN:VEVENT",
    "UID:all-day",
    "DTSTART;VALUE=DATE:20250307",
    "RRULE:FREQ=WEEKLY;INTERVAL=2",
    "SUMMARY:   ",
    "END:VEVENT",
    "BEGIN:VEVENT",
    "UID:interval-zero",
    "DTSTART:20250304T090000",
    "DTEND:20250304T100000",
    "RRULE:FREQ=WEEKLY;INTERVAL=0",
    "END:VEVENT",
    "BEGIN:VEVENT",
    "UID:twice",
    "DTSTART:20250304T090000",
    "DTEND:20250304T100000",
    "RRULE:FREQ=WEEKLY",
    "END:VEVENT",
    "BEGIN:VEVENT",
    "UID:twice",
    "DTSTART:20250305T090000",
    "DTEND:20250305T100000",
    "RRULE:FREQ=WEEKLY",
    "END:VEVENT",
    "BEGIN:VEVENT",
    "UID:cancelled",
    "DTSTART:20250304T090000",
    "DTEND:20250304T100000",
    "RRULE:FREQ=WEEKLY",
    "STATUS:cancelled",
    "END:VEVENT",
    "BEGIN:VEVENT",
    "UID:free",
    "DTSTART:20250304T090000",
    "DTEND:20250304T100000",
    "RRULE:FREQ=WEEKLY",
    "TRANSP:Transparent",
    "END:VEVENT",
    "BEGIN:VEVENT",
    "UID:range",
    "DTSTART:20250304T090000",
    "DTEND:20250304T100000",
    "RRULE:FREQ=WEEKLY",
    "END:VEVENT",
    "BEGIN:VEVENT",
    "UID:range",
    "RECURRENCE-ID;RANGE=thisandfuture:20250311T090000",
    "DTSTART:20250311T093000",
    "DTEND:20250311T103000",
    "END:VEVENT",
    "BEGIN:VEVENT",
    "UID:bad-override",
    "DTSTART:20250304T090000",
    "DTEND:20250304T100000",
    "RRULE:FREQ=WEEKLY",
    "END:VEVENT",
    "BEGIN:VEVENT",
    "UID:bad-override",
    "RECURRENCE-ID:20250311T090000",
    "DTSTART:2025-03-11 09:30",
    "END:VEVENT",
    "BEGIN:VEVENT",
    "UID:orphan-override",
    "RECURRENCE-ID:20250311T090000",
    "DTSTART:20250311T093000",
    "DTEND:20250311T103000",
    "END:VEVENT",
    "BEGIN:VEVENT",
    "DTSTART:20250304T090000",
    "DTEND:20250304T100000",
    "RRULE:FREQ=WEEKLY",
    "END:VEVENT",
    "BEGIN:VEVENT",
    "UID:left-open",
    "DTSTART:20250304T090000",
    "DTEND:20250304T100000",
    "RRULE:FREQ=WEEKLY",
});

TEST(IcsSeries, EdgesAndConditions) {
  const auto series = read_ics_series(kEdgeCalendar, "edge", chicago_zone(), kSeriesRunDate);
  // The absent ones matter as much: rules already over or counted from before the run date, a
  // timed master without an end, cancelled and free events, an override without a master, an event
  // without UID, and one whose END line never comes.
  EXPECT_EQ(series_uids(series), (std::vector<std::string>{
                                     "ics-series:all-day",
                                     "ics-series:bad-override",
                                     "ics-series:bymonth-next-week",
                                     "ics-series:duration-master",
                                     "ics-series:interval-zero",
                                     "ics-series:night-lab",
                                     "ics-series:office-hours",
                                     "ics-series:overnight",
                                     "ics-series:range",
                                     "ics-series:rdate-only",
                                     "ics-series:rdate-too",
                                     "ics-series:seminar",
                                     "ics-series:twice",
                                 }));
  const auto get = [&](std::string_view uid) -> const CalendarSeries& {
    const CalendarSeries* s = find(series, uid);
    // EXPECT_NE does not stop the test, so an empty series stands in for a missing one and the
    // later checks fail without dereferencing null.
    EXPECT_NE(s, nullptr) << uid;
    static const CalendarSeries none;
    return s ? *s : none;
  };

  const auto& bymonth = get("ics-series:bymonth-next-week");
  // BYMONTH is not expanded. The rule starts on March 11, inside the window, and has no COUNT or
  // UNTIL, so the series is kept.
  EXPECT_TRUE(bymonth.unsupported);
  EXPECT_TRUE(bymonth.instances.empty());
  EXPECT_TRUE(bymonth.meets.empty());
  // Known from DTSTART even though there are no instances.
  EXPECT_EQ(bymonth.first, march(11));

  const auto& night = get("ics-series:night-lab");
  EXPECT_FALSE(night.unsupported);
  EXPECT_EQ(night.title, "Night lab");
  // The end lies on the next day but less than 24 hours after the start, so the series stays
  // supported. The instance is filed under the day it starts.
  EXPECT_EQ(night.instances,
            (std::vector<SeriesInstance>{series_at(5, 23, 0, 1, 0), series_at(12, 23, 0, 1, 0),
                                         series_at(19, 23, 0, 1, 0), series_at(26, 23, 0, 1, 0)}));
  EXPECT_TRUE(get("ics-series:overnight").unsupported);  // 24 hours long

  // An EXDATE date takes only the first occurrence of its day.
  EXPECT_EQ(get("ics-series:office-hours").instances.size(), 4u);
  // Here March 13 occurs once and is gone. The unreadable second value in the same EXDATE list is
  // skipped without spoiling the first.
  EXPECT_EQ(get("ics-series:seminar").instances,
            (std::vector<SeriesInstance>{series_at(6, 12, 0, 13, 0), series_at(20, 12, 0, 13, 0),
                                         series_at(27, 12, 0, 13, 0)}));

  // An RDATE beside a rule marks nothing; an RDATE alone has no rule.
  const auto& rdate_too = get("ics-series:rdate-too");
  EXPECT_TRUE(rdate_too.rdate);
  EXPECT_FALSE(rdate_too.unsupported);
  const auto& rdate_only = get("ics-series:rdate-only");
  EXPECT_TRUE(rdate_only.rdate);
  // Conditions lets a lone RDATE pass, so this mark comes from read_series_rule, which finds no
  // rule to read.
  EXPECT_TRUE(rdate_only.unsupported);
  EXPECT_EQ(rdate_only.rule.freq, "");
  // Only DTSTART yields an instance. The RDATE of March 7 is reported through the flag and not
  // expanded.
  EXPECT_EQ(rdate_only.instances, (std::vector<SeriesInstance>{series_at(5, 8, 0, 8, 45)}));

  // The end is computed from DURATION: 13:00 plus 1 hour 15 minutes is 14:15.
  EXPECT_EQ(get("ics-series:duration-master").instances.front(), series_at(4, 13, 0, 14, 15));
  EXPECT_FALSE(get("ics-series:duration-master").unsupported);

  const auto& all_day = get("ics-series:all-day");
  // A SUMMARY of nothing but spaces counts as no title.
  EXPECT_EQ(all_day.title, "(untitled)");
  EXPECT_EQ(all_day.rule.interval, 2u);
  // Every second Friday from March 7; the next one, April 4, is past the window. All-day instances
  // carry a date and no times.
  EXPECT_EQ(all_day.instances,
            (std::vector<SeriesInstance>{{march(7), {}, {}}, {march(21), {}, {}}}));
  // Without times there is nothing to group into meeting times.
  EXPECT_TRUE(all_day.meets.empty());

  // INTERVAL=0 does not expand: kept while current, unsupported, without instances.
  const auto& zero = get("ics-series:interval-zero");
  // It starts on the run date itself and has neither COUNT nor UNTIL, so none of the reasons to
  // drop an unexpandable rule applies.
  EXPECT_TRUE(zero.unsupported);
  EXPECT_TRUE(zero.instances.empty());
  // The zero is not passed on; the rule reports an interval of 1.
  EXPECT_EQ(zero.rule.interval, 1u);

  // Two masters of one UID: the first counts, the series is unsupported.
  const auto& twice = get("ics-series:twice");
  EXPECT_TRUE(twice.unsupported);
  // March 4 comes from the first master; the second one would have started on March 5.
  EXPECT_EQ(twice.instances.front(), series_at(4, 9, 0, 10, 0));

  // A this-and-future override still moves its occurrence; an unreadable one cancels it.
  const auto& range = get("ics-series:range");
  EXPECT_TRUE(range.unsupported);
  // Index 1 is the second Tuesday, March 11, now at 09:30. The lower-case "thisandfuture" is
  // recognised as well.
  EXPECT_EQ(range.instances[1], series_at(11, 9, 30, 10, 30));
  const auto& bad = get("ics-series:bad-override");
  EXPECT_TRUE(bad.unsupported);
  // Of the four Tuesdays, March 11 is lost: its override has a readable RECURRENCE-ID but a
  // DTSTART that does not parse, so the occurrence is removed and nothing takes its place.
  EXPECT_EQ(bad.instances.size(), 3u);
}

TEST(IcsSeries, OwnerOnlyWhenKnown) {
  // The event carries an X-WR-CALNAME of its own. If it were counted, the first case below would
  // have two distinct names and no owner, and the declined series would stay.
  const auto calendar = [](std::string_view names) {
    return fmt::format(
        "BEGIN:VCALENDAR\r\n{}"
        "BEGIN:VEVENT\r\nUID:club\r\nDTSTART:20250304T180000\r\nDTEND:20250304T190000\r\n"
        "RRULE:FREQ=WEEKLY\r\n"
        "ATTENDEE;PARTSTAT=DECLINED:mailto:me@example.edu\r\n"
        "X-WR-CALNAME:other@example.edu\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n",
        names);
  };
  // One address (written twice) is the owner: the declined master is no series.
  EXPECT_TRUE(read_ics_series(calendar("X-WR-CALNAME:me@example.edu\r\n"
                                       "X-WR-CALNAME:ME@example.edu\r\n"),
                              "c", chicago_zone(), kSeriesRunDate)
                  .empty());
  // Two addresses, a name that is not an address, or none: the owner is unknown and the series
  // is kept, marked unsupported.
  for (std::string_view names : {"X-WR-CALNAME:me@example.edu\r\nX-WR-CALNAME:you@example.edu\r\n",
                                 "X-WR-CALNAME:My classes\r\n", ""}) {
    const auto series = read_ics_series(calendar(names), "c", chicago_zone(), kSeriesRunDate);
    ASSERT_EQ(series.size(), 1u) << names;
    // With the owner unknown, the decline could be the student's or somebody else's, so the series
    // is neither dropped nor presented as certain.
    EXPECT_TRUE(series[0].unsupported) << names;
    // The Tuesdays March 4, 11, 18 and 25: an unknown owner does not cost the master its
    // instances.
    EXPECT_EQ(series[0].instances.size(), 4u) << names;
  }
  // Another attendee's decline does not count against the owner.
  const auto kept = read_ics_series(calendar("X-WR-CALNAME:you@example.edu\r\n"), "c",
                                    chicago_zone(), kSeriesRunDate);
  ASSERT_EQ(kept.size(), 1u);
  // The owner is known here and is not the attendee who declined, so nothing is left in doubt.
  EXPECT_FALSE(kept[0].unsupported);
}

}  // namespace
}  // namespace brisol::calendar
