/*
 * Tests the path from fetched feeds to calendar reads, first through extract_calendar_series with
 * a vault on disk, then through read_google_series alone with JSON replies, and last the 28-day
 * window they depend on. The run date and the Chicago zone are fixed, so the expected dates and
 * clock times can be worked out by hand. Several cases straddle 9 March 2025, when Chicago moves
 * from UTC-6 to UTC-5. Warnings are compared as whole lists, so an extra or reordered message
 * fails a test as well.
 */
#include "calendar/series_extraction.hpp"

#include <date/tz.h>
#include <gtest/gtest.h>

#include "calendar/google_series.hpp"
#include "support/support.hpp"
#include "vault/config.hpp"

namespace brisol::calendar {
namespace {

using std::chrono::day;
using std::chrono::year;
using testing::TempDir;
using testing::write_file;

// A Tuesday; the 28 days from it run through 31 March.
constexpr Date kExtractionRunDate = year{2025} / 3 / day{4};

Date extraction_march(unsigned d) { return year{2025} / 3 / day{d}; }

// The JSON part stays at its default, since for this kind the extraction reads the ics text alone.
cloud::FetchedFeed ics_feed(std::string body) {
  return {cloud::FetchedFeed::Kind::kIcs, JsonValue(), std::move(body)};
}

cloud::FetchedFeed series_feed(std::string_view json) {
  return {cloud::FetchedFeed::Kind::kSeries, JsonValue::parse(json), ""};
}

// A calendar with one event that repeats weekly without an end and starts on the run date, so it
// has instances inside the window. The header can be replaced to try another spelling of the
// opening line.
std::string weekly_calendar(std::string_view uid, std::string_view summary,
                            std::string_view header = "BEGIN:VCALENDAR") {
  return std::string(header) + "\r\nBEGIN:VEVENT\r\nUID:" + std::string(uid) +
         "\r\nDTSTART:20250304T090000\r\nDTEND:20250304T100000\r\nRRULE:FREQ=WEEKLY\r\nSUMMARY:" +
         std::string(summary) + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

std::vector<std::string> names(const std::vector<CalendarRead>& reads) {
  std::vector<std::string> out;
  for (const auto& read : reads) out.push_back(read.name);
  return out;
}

// The reads come out by URL, not in configuration order: "cloud:google" first, then empty, work
// and school. The notes URL sorts between empty and work but leaves only a warning. school-again
// has the same URL as school and never appears, since the first configured match gives the name.
TEST(SeriesExtraction, FeedsByUrlUnderTheirConfiguredNames) {
  TempDir vault;
  // The URL of work is written with spaces around it, yet the feed keyed without them is expected
  // to match.
  write_file(vault / "config" / "ingest.yaml",
             "timezone: America/Chicago\n"
             "calendars:\n"
             "  - name: school\n"
             "    ics_url: https://example.edu/school.ics\n"
             "  - name: work\n"
             "    ics_url: ' https://example.com/work.ics '\n"
             "  - name: school-again\n"
             "    ics_url: https://example.edu/school.ics\n"
             "  - name: notes\n"
             "    ics_url: https://example.com/notes.txt\n"
             "  - name: empty\n"
             "    ics_url: https://example.com/empty.ics\n"
             "  - name: google\n"
             "    ics_url: cloud:google\n");
  // The feed from unknown.example has no configured calendar, so it adds neither a read nor a
  // warning.
  const cloud::FetchedFeeds feeds = {
      {"https://example.edu/school.ics", ics_feed(weekly_calendar("lecture", "Lecture"))},
      {"https://example.com/work.ics",
       ics_feed(weekly_calendar("shift", "Shift", "begin:vcalendar"))},
      {"https://example.com/notes.txt", ics_feed("<html>Sign in</html>")},
      {"https://example.com/empty.ics", ics_feed("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n")},
      {"https://unknown.example/x.ics", ics_feed(weekly_calendar("stray", "Stray"))},
      {"cloud:google", series_feed(R"({"calendars_read": ["google:primary"], "items": [{"calendar":
         "google:primary", "id": "abc", "instances": [{"start": "2025-03-05T15:00:00Z", "end":
         "2025-03-05T16:00:00Z"}]}]})")},
  };
  const date::time_zone* zone = vault::vault_time_zone(vault.path());
  const SeriesExtraction out =
      extract_calendar_series(vault.path(), feeds, zone, kExtractionRunDate);
  EXPECT_EQ(out.warnings, (std::vector<std::string>{"series: notes is not a calendar; not read"}));
  EXPECT_EQ(names(out.reads),
            (std::vector<std::string>{"google:primary", "empty", "work", "school"}));
  // A calendar without events still gives a read, with an empty series list; that differs from the
  // notes body, which gives no read at all.
  EXPECT_TRUE(out.reads[1].series.empty());
  ASSERT_EQ(out.reads[2].series.size(), 1u);
  EXPECT_EQ(out.reads[2].series[0].source_uid, "ics-series:shift");
  EXPECT_EQ(out.reads[2].series[0].calendar, "work");
  ASSERT_EQ(out.reads[3].series.size(), 1u);
  EXPECT_EQ(out.reads[3].series[0].title, "Lecture");
  ASSERT_EQ(out.reads[0].series.size(), 1u);
  // 15:00 UTC is 9:00 in Chicago on 5 March, still at UTC-6.
  EXPECT_EQ(out.reads[0].series[0].instances,
            (std::vector<SeriesInstance>{{extraction_march(5), hm(9, 0), hm(10, 0)}}));

  // Reads come from the feeds, so the configured calendars alone produce nothing.
  EXPECT_TRUE(extract_calendar_series(vault.path(), {}, zone, kExtractionRunDate).reads.empty());
}

const date::time_zone* extraction_chicago() { return find_time_zone("America/Chicago"); }

// The reader adds to the caller's warnings, so a case that compares them starts with an empty
// vector.
std::vector<CalendarRead> google(std::string_view json, std::vector<std::string>& warnings) {
  return read_google_series(JsonValue::parse(json), extraction_chicago(), kExtractionRunDate,
                            warnings);
}

// One reply mixes good and bad calendars to show how far a fault reaches. google:primary is listed
// twice but read once. google:club has a good item in c0, yet c1 with a numeric title costs the
// whole calendar. Items of a calendar that is not listed, or that are not objects, pass without a
// warning.
TEST(GoogleSeries, CalendarsAndTheirItems) {
  std::vector<std::string> warnings;
  const auto reads = google(R"({
    "calendars_read": ["google:primary", "google:club", "work", 5, "google:primary",
                       "google:empty"],
    "items": [
      {"calendar": "google:primary", "id": "weekly", "first": "2025-01-13T10:00:00-06:00",
       "recurrence": ["RRULE:FREQ=WEEKLY;BYDAY=MO,WE;UNTIL=20250430T000000Z", "EXDATE:20250310T100000"],
       "instances": [
         {"start": "2025-02-03T10:00:00-06:00", "end": "2025-02-03T10:50:00-06:00"},
         {"start": "2025-03-05T10:00:00-06:00", "end": "2025-03-05T10:50:00-06:00"},
         {"start": "2025-03-12T15:00:30.5Z", "end": "2025-03-12T15:50:59Z"},
         {"start": "2025-03-12T10:00:00-05:00", "end": "2025-03-12T10:50:00-05:00"},
         {"start": "2025-03-17T15:00:00Z", "end": "2025-03-17T15:50:00Z"},
         {"start": "2025-03-24T15:00:00Z", "end": "2025-03-24T15:50:00Z"}],
       "title": "  CS 101  ", "location": "Zoom", "description": "Room 5\nBring a laptop",
       "event_type": "default                                    focus"},
      {"calendar": "google:primary", "id": "all-day", "first": "2025-03-07",
       "instances": [{"start": "2025-03-07", "end": "2025-03-08"}], "title": null,
       "recurrence": null},
      {"calendar": "google:primary", "id": "old", "title": 7,
       "instances": [{"start": "2025-01-01T10:00:00Z", "end": "2025-01-01T11:00:00Z"}]},
      {"calendar": "google:club", "id": "c0",
       "instances": [{"start": "2025-03-06T18:00:00Z", "end": "2025-03-06T19:00:00Z"}]},
      {"calendar": "google:club", "id": "c1", "title": 42,
       "instances": [{"start": "2025-03-06T18:00:00Z", "end": "2025-03-06T19:00:00Z"}]},
      {"calendar": "google:club", "id": 3},
      {"calendar": "google:other", "id": 3},
      {"calendar": 5},
      "not an item"
    ]})",
                            warnings);
  // google:club has two faulty items, c1 and the one with id 3, but is warned about once. The
  // quoted "work" and the bare 5 show that a bad key is printed as JSON.
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          R"(series: a Google calendar key without google: ("work"); skipped)",
                          "series: a Google calendar key without google: (5); skipped",
                          "series: google:club not read (a field that is not text)",
                      }));
  // google:empty is listed without items and still counts as read. It comes before google:primary,
  // although the reply lists it last.
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0], (CalendarRead{"google:empty", {}}));
  EXPECT_EQ(reads[1].name, "google:primary");
  // The item "old" is absent because its one instance is in January, outside the window. Its
  // numeric title does not cost the calendar either, unlike that of c1, whose instance is inside.
  ASSERT_EQ(reads[1].series.size(), 2u);

  const CalendarSeries& all_day = reads[1].series[0];
  EXPECT_EQ(all_day.source_uid, "gcal-series:all-day");
  // A null recurrence counts as no master, and the rule then has an empty frequency; the null
  // title becomes "(untitled)".
  EXPECT_FALSE(all_day.has_master);
  EXPECT_FALSE(all_day.unsupported);
  EXPECT_EQ(all_day.rule, (SeriesRule{"", 1, std::nullopt, std::nullopt}));
  EXPECT_EQ(all_day.title, "(untitled)");
  EXPECT_EQ(all_day.first, extraction_march(7));
  // An all-day instance keeps its start date and has midnight for both times; the end date of 8
  // March does not show.
  EXPECT_EQ(all_day.instances,
            (std::vector<SeriesInstance>{{extraction_march(7), hm(0, 0), hm(0, 0)}}));

  const CalendarSeries& weekly = reads[1].series[1];
  EXPECT_EQ(weekly.source_uid, "gcal-series:weekly");
  EXPECT_EQ(weekly.calendar, "google:primary");
  EXPECT_EQ(weekly.title, "CS 101");
  EXPECT_TRUE(weekly.has_master);
  EXPECT_FALSE(weekly.unsupported);
  // The UNTIL moment is midnight UTC on 30 April, which is 19:00 on 29 April in Chicago, so the
  // local date is a day earlier than the text suggests.
  EXPECT_EQ(weekly.rule, (SeriesRule{"WEEKLY", 1, std::nullopt, year{2025} / 4 / day{29}}));
  EXPECT_EQ(weekly.until, year{2025} / 4 / day{29});
  // The recurrence has an EXDATE line but no RDATE, and an EXDATE does not set this flag.
  EXPECT_FALSE(weekly.rdate);
  // Taken from the item's own first, not from the earliest instance in the window, which is 5
  // March.
  EXPECT_EQ(weekly.first, year{2025} / 1 / day{13});
  EXPECT_EQ(weekly.last_seen, kExtractionRunDate);
  // The room in the description is expected here, not the location "Zoom".
  EXPECT_EQ(weekly.where, "Room 5");
  EXPECT_EQ(weekly.event_type, "default");
  // Six instances go in and four come out. 3 February is before the window, and the two of 12
  // March become one: 15:00:30.5Z and 10:00-05:00 are both 10:00 local once the seconds are
  // dropped. 17 and 24 March are given in UTC and land on 10:00 as well, since Chicago is at UTC-5
  // by then.
  EXPECT_EQ(weekly.instances,
            (std::vector<SeriesInstance>{{extraction_march(5), hm(10, 0), hm(10, 50)},
                                         {extraction_march(12), hm(10, 0), hm(10, 50)},
                                         {extraction_march(17), hm(10, 0), hm(10, 50)},
                                         {extraction_march(24), hm(10, 0), hm(10, 50)}}));
  // The instances fall on two Wednesdays and two Mondays, all at the same times, so they fold into
  // one entry. Monday is listed first although the earliest instance is a Wednesday.
  EXPECT_EQ(weekly.meets, (std::vector<MeetsEntry>{{{"mon", "wed"}, hm(10, 0), hm(10, 50)}}));
}

// Puts one faulty item after a good one in google:a and expects the whole calendar to go, with one
// warning that names the reason. google:b stands beside it to show that the fault does not spread.
TEST(GoogleSeries, EachBadItemDropsItsCalendar) {
  const std::string_view good_instances =
      R"([{"start": "2025-03-06T18:00:00Z", "end": "2025-03-06T19:00:00Z"}])";
  // The "@" stands for good_instances. A missing id and a null one give the same reason, while a
  // numeric id is a field that is not text. A first with a clock time but no offset is unreadable,
  // whereas a plain date is accepted in the other tests.
  const struct {
    std::string fields;
    std::string reason;
  } cases[] = {
      {R"("instances": @)", "no id"},
      {R"("id": null, "instances": @)", "no id"},
      {R"("id": 5, "instances": @)", "a field that is not text"},
      {R"("id": "x", "first": "yesterday", "instances": @)", "an unreadable first"},
      {R"("id": "x", "first": "2025-03-06T18:00:00", "instances": @)", "an unreadable first"},
      {R"("id": "x", "first": 20250306, "instances": @)", "a field that is not text"},
      {R"("id": "x", "recurrence": "RRULE:FREQ=WEEKLY", "instances": @)",
       "a recurrence that is not a list"},
      {R"("id": "x", "recurrence": ["RRULE:FREQ=WEEKLY", 1], "instances": @)",
       "a recurrence line that is not text"},
      {R"("id": "x")", "no instances"},
      {R"("id": "x", "instances": {"start": "2025-03-06"})", "no instances"},
      {R"("id": "x", "instances": [5])", "an unreadable instance"},
      {R"("id": "x", "instances": [{"start": "2025-03-06T18:00:00Z"}])", "an unreadable instance"},
      {R"("id": "x", "instances": [{"start": "2025-03-06T18:00:00Z", "end": "6pm"}])",
       "an unreadable instance"},
      {R"("id": "x", "instances": @, "title": 42)", "a field that is not text"},
      {R"("id": "x", "instances": @, "location": ["Room 5"])", "a field that is not text"},
      {R"("id": "x", "instances": @, "description": false)", "a field that is not text"},
      {R"("id": "x", "instances": @, "event_type": {})", "a field that is not text"},
  };
  for (const auto& c : cases) {
    std::string fields = c.fields;
    // Rows that bring their own instances, or leave them out to test that, have no "@" and stay as
    // they are.
    if (const auto at = fields.find('@'); at != std::string::npos) {
      fields.replace(at, 1, good_instances);
    }
    const std::string reply = R"({"calendars_read": ["google:a", "google:b"], "items": [)"
                              R"({"calendar": "google:a", "id": "before", "instances": )" +
                              std::string(good_instances) + R"(}, {"calendar": "google:a", )" +
                              fields + "}]}";
    std::vector<std::string> warnings;
    const auto reads = google(reply, warnings);
    EXPECT_EQ(warnings, std::vector<std::string>{"series: google:a not read (" + c.reason + ")"})
        << c.fields;
    // The good item "before" is lost along with the bad one, so google:b is the one read left,
    // empty because no item names it.
    ASSERT_EQ(reads.size(), 1u) << c.fields;
    EXPECT_EQ(reads[0], (CalendarRead{"google:b", {}})) << c.fields;
  }
}

TEST(GoogleSeries, ReplyShapeAndRecurrenceRules) {
  // Four shapes that fail alike: not an object, one key absent, calendars_read not a list, items
  // null. Each gives no reads and a single warning for the whole reply.
  for (std::string_view reply :
       {R"([])", R"({"items": []})", R"({"calendars_read": {}, "items": []})",
        R"({"calendars_read": [], "items": null})"}) {
    std::vector<std::string> warnings;
    EXPECT_TRUE(google(reply, warnings).empty()) << reply;
    EXPECT_EQ(warnings,
              std::vector<std::string>{
                  "series: a Google reply without calendars_read and items; not read"})
        << reply;
  }

  std::vector<std::string> warnings;
  // The reply lists monthly before counted, but the expected series start with counted, so the
  // indices below do not follow the reply.
  const auto reads = google(R"({"calendars_read": ["google:a"], "items": [
      {"calendar": "google:a", "id": "monthly", "first": "2025-02-06",
       "recurrence": ["RRULE:FREQ=MONTHLY"],
       "instances": [{"start": "2025-03-06", "end": "2025-03-07"}]},
      {"calendar": "google:a", "id": "counted", "first": "2025-02-06T12:00:00-06:00",
       "recurrence": ["RRULE:FREQ=WEEKLY;COUNT=6", "RDATE:20250320T120000"],
       "instances": [{"start": "2025-03-06T12:00:00-06:00", "end": "2025-03-06T13:00:00-06:00"}]},
      {"calendar": "google:a", "id": "no-first", "recurrence": ["RRULE:FREQ=MONTHLY"],
       "instances": [{"start": "2025-03-06", "end": "2025-03-07"}]}]})",
                            warnings);
  EXPECT_TRUE(warnings.empty());
  ASSERT_EQ(reads.size(), 1u);
  ASSERT_EQ(reads[0].series.size(), 3u);
  const CalendarSeries& counted = reads[0].series[0];
  EXPECT_EQ(counted.source_uid, "gcal-series:counted");
  EXPECT_EQ(counted.rule.count, 6u);
  // The until date is worked out from the count: six weekly dates from 6 February are 6, 13, 20
  // and 27 February, then 6 and 13 March. The RDATE on 20 March sets the rdate flag without moving
  // that end.
  EXPECT_EQ(counted.until, extraction_march(13));
  EXPECT_TRUE(counted.rdate);
  EXPECT_FALSE(counted.unsupported);
  const CalendarSeries& monthly = reads[0].series[1];
  EXPECT_EQ(monthly.rule.freq, "MONTHLY");
  // A monthly rule is kept under its name and marked unsupported; it raises no warning and does
  // not drop the calendar.
  EXPECT_TRUE(monthly.unsupported);
  // The same monthly rule without a first gives no master, so the rule stays empty and the series
  // is not marked unsupported.
  const CalendarSeries& no_first = reads[0].series[2];
  EXPECT_FALSE(no_first.has_master);
  EXPECT_EQ(no_first.rule.freq, "");
  EXPECT_FALSE(no_first.unsupported);
}

TEST(SeriesWindow, TwentyEightDays) {
  EXPECT_EQ(plus_28_days(kExtractionRunDate), year{2025} / 4 / day{1});
  // 28 days on from 20 December 9999 would run past the year 9999, so the date comes back
  // unchanged.
  EXPECT_EQ(plus_28_days(year{9999} / 12 / day{20}), year{9999} / 12 / day{20});
  const SeriesWindow window = SeriesWindow::from(kExtractionRunDate);
  EXPECT_TRUE(window.contains(kExtractionRunDate));
  EXPECT_TRUE(window.contains(extraction_march(31)));
  // The end is exclusive: 4 March plus 28 days is 1 April, which is already outside, while 31
  // March is the last day inside.
  EXPECT_FALSE(window.contains(year{2025} / 4 / day{1}));
  EXPECT_FALSE(window.contains(extraction_march(3)));
}

}  // namespace
}  // namespace brisol::calendar
