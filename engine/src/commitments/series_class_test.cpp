/*
 * Pins down how a calendar series is judged: as a weekly commitment, a day marker or something to
 * ignore. The tests start from a series that passes the recurrence checks and vary its title,
 * dates or one property, so a different result can be put down to that change. The title and
 * course helpers are then tested alone, followed by the shapes that let two commitments be
 * compared despite different spelling. The last test walks a hand-built SeriesFile with a cursor
 * that moves on at each call and passes over entries that yield no candidate.
 */
#include "commitments/series_class.hpp"

#include <gtest/gtest.h>

#include "support/test_dates.hpp"

namespace brisol::commitments {
namespace {

using Weekly = SeriesClass::Weekly;
using DayMarker = SeriesClass::DayMarker;
using Ignored = SeriesClass::Ignored;

// Builds a plain weekly series, by default with two Monday instances seven days apart. An empty
// instance list means the default, so a series without instances has to be made by clearing the
// field afterwards.
calendar::CalendarSeries weekly_series(std::string title,
                                       std::vector<calendar::SeriesInstance> instances = {}) {
  calendar::CalendarSeries s;
  // Has to run before the title is moved from below, or the uid would be built from a moved-from
  // string.
  s.source_uid = "ics-series:" + title;
  s.calendar = "school";
  s.title = std::move(title);
  s.rule = calendar::SeriesRule{"WEEKLY", 1, std::nullopt, std::nullopt};
  s.has_master = true;
  s.last_seen = ymd(2026, 3, 2);
  s.instances = instances.empty()
                    ? std::vector<calendar::SeriesInstance>{{ymd(2026, 3, 2), hm(9, 0), hm(10, 0)},
                                                            {ymd(2026, 3, 9), hm(9, 0), hm(10, 0)}}
                    : std::move(instances);
  // Stays Monday 9:00 to 10:00 even when other instances are passed in; nothing here derives it
  // from them.
  s.meets = {calendar::MeetsEntry{{"mon"}, hm(9, 0), hm(10, 0)}};
  return s;
}

// Only cs-101 has title words, and PHYS has no alias. That is why "CS 101 Intro to Programming"
// counts as a class, and why "PHYS 101L" falls back to a meeting while "CHEM 101L" is a lab.
courses::CourseMap class_course_map() {
  courses::CourseMap m;
  m.aliases = {{"CS101", "cs-101"}, {"CHEM101", "chem-101"}};
  m.course_words = {{"cs-101", {"intro", "to", "programming"}}};
  return m;
}

SeriesClass weekly(std::string kind, std::optional<std::string> course = std::nullopt) {
  return {Weekly{std::move(kind), std::move(course)}};
}

// What follows the course code decides the result. Nothing, a section number such as 001,
// "Lecture" or the course's own words give a class, and a lab word or an L suffix gives a lab. Any
// other remainder, as in "CS 101 001 Extra", loses the course as well and ends as a plain meeting.
TEST(SeriesClass, TitlesToKindsAndCourses) {
  struct Case {
    std::string title;
    SeriesClass expected;
  } cases[] = {
      {"Study group", {Ignored{}}},
      {"HW3 review", {Ignored{}}},
      {"Workout", {Ignored{}}},
      {"Gym", {Ignored{}}},  // a recurring block of config/planning.yaml
      {"Wake up!", {DayMarker{true, false}}},
      {"Bedtime", {DayMarker{false, true}}},
      {"Work", weekly("work")},
      {"Work at library", weekly("work")},
      {"Barista shift", weekly("work")},
      {"Chess club", weekly("club")},
      {"Robotics team", weekly("club")},
      {"Weekly sync", weekly("meeting")},
      {"Office Hours", weekly("office-hours")},
      {"— Office_Hours —", weekly("office-hours")},
      {"CS 101 OH", weekly("office-hours", "cs-101")},
      {"Prof. office hour", weekly("office-hours")},
      {"Oh no", weekly("meeting")},
      {"CS 101", weekly("class", "cs-101")},
      {"cs101 - Lecture!", weekly("class", "cs-101")},
      {"CS101-L01", weekly("lab", "cs-101")},
      {"CS 101: Lab", weekly("lab", "cs-101")},
      {"CS 101 Lab 2", weekly("lab", "cs-101")},
      {"CS 101 001", weekly("class", "cs-101")},
      {"CS 101 001 Lab", weekly("lab", "cs-101")},
      {"CS 101 001 Extra", weekly("meeting")},
      {"CS 101 Intro to Programming", weekly("class", "cs-101")},
      {"CS 101 Discussion Section", weekly("meeting")},
      {"CS101x", weekly("meeting")},
      {"CHEM 101L", weekly("lab", "chem-101")},
      {"PHYS 101L", weekly("meeting")},
      {"CS 101 – Lecture", weekly("class", "cs-101")},
      {"CS 101, Lecture", weekly("class", "cs-101")},  // the comma is dropped
  };
  const courses::CourseMap map = class_course_map();
  // Lower case on purpose: the row titled "Gym" is expected to match it all the same.
  const std::vector<std::string> recurring = {"gym"};
  for (const auto& c : cases) {
    EXPECT_EQ(classify_series(weekly_series(c.title), map, recurring), c.expected) << c.title;
  }
}

TEST(SeriesClass, RecurrenceAndRhythm) {
  const courses::CourseMap map = class_course_map();
  // Passes no recurring blocks, so an Ignored result in this test cannot come from such a block.
  const auto classify = [&](const calendar::CalendarSeries& s) {
    return classify_series(s, map, {});
  };
  const auto at = [](int d, int h1, int h2) {
    return calendar::SeriesInstance{ymd(2026, 3, d), hm(h1, 0), hm(h2, 0)};
  };

  // The end, 7:00, is earlier than the start, 23:00, because the night runs past midnight; such
  // instances must still be accepted.
  const calendar::CalendarSeries sleep = weekly_series(
      "Sleep", {{ymd(2026, 3, 2), hm(23, 0), hm(7, 0)}, {ymd(2026, 3, 9), hm(23, 0), hm(7, 0)}});
  EXPECT_EQ(classify(sleep), (SeriesClass{DayMarker{true, true}}));
  // Same instances under another title: the sleep marker hangs on the title, not on the hours.
  calendar::CalendarSeries bed = sleep;
  bed.title = "Bed";
  EXPECT_EQ(classify(bed), SeriesClass{Ignored{}});

  // The rule still says weekly with interval 1, so it is the dates that decide: gaps of 14 and 14
  // days are refused here, while gaps of 7 and 14 days pass in the next check.
  EXPECT_EQ(classify(weekly_series("Sync", {at(2, 9, 10), at(16, 9, 10), at(30, 9, 10)})),
            SeriesClass{Ignored{}});  // every 14 days
  EXPECT_EQ(classify(weekly_series("Sync", {at(2, 9, 10), at(9, 9, 10), at(23, 9, 10)})),
            weekly("meeting"));  // a skipped week
  // Two instances on one date are 0 days apart, and a lone instance has no gap at all; neither
  // shows a weekly rhythm.
  EXPECT_EQ(classify(weekly_series("Sync", {at(2, 9, 10), at(2, 9, 10)})), SeriesClass{Ignored{}});
  EXPECT_EQ(classify(weekly_series("Sync", {at(2, 9, 10)})), SeriesClass{Ignored{}});
  EXPECT_EQ(classify(weekly_series("Sync", {at(2, 9, 10), {ymd(2026, 3, 9), {}, {}}})),
            SeriesClass{Ignored{}});  // an all-day instance

  // The lambdas capture nothing, so they convert to plain function pointers. Each row breaks one
  // condition; in the last one the series ends on March 1, a day before it was last seen on March
  // 2.
  struct Change {
    const char* what;
    void (*apply)(calendar::CalendarSeries&);
  } changes[] = {
      {"focus time", [](calendar::CalendarSeries& s) { s.event_type = "focusTime"; }},
      {"no master", [](calendar::CalendarSeries& s) { s.has_master = false; }},
      {"daily", [](calendar::CalendarSeries& s) { s.rule.freq = "DAILY"; }},
      {"every other week", [](calendar::CalendarSeries& s) { s.rule.interval = 2; }},
      {"rdate", [](calendar::CalendarSeries& s) { s.rdate = true; }},
      {"unsupported", [](calendar::CalendarSeries& s) { s.unsupported = true; }},
      {"no meets", [](calendar::CalendarSeries& s) { s.meets.clear(); }},
      {"ended before seen", [](calendar::CalendarSeries& s) { s.until = ymd(2026, 3, 1); }},
  };
  for (const auto& c : changes) {
    // Built anew for each row so that changes do not pile up.
    calendar::CalendarSeries s = weekly_series("Sync");
    c.apply(s);
    EXPECT_EQ(classify(s), SeriesClass{Ignored{}}) << c.what;
  }
  // The counterpart to the rows above: with the event type "default" the same series is a meeting,
  // so an event type being set is not in itself a reason to ignore it.
  calendar::CalendarSeries plain = weekly_series("Sync");
  plain.event_type = "default";
  EXPECT_EQ(classify(plain), weekly("meeting"));
}

TEST(SeriesClass, TitleHelpers) {
  EXPECT_EQ(normalize_series_title("CS 101 - Lecture!"), "CS 101 Lecture");
  EXPECT_EQ(normalize_series_title("— Office_Hours —"), "Office Hours");
  EXPECT_EQ(normalize_series_title("  Café & Co. 🎉 "), "Café Co");
  // Letters and digits outside ASCII survive and the double space shrinks to one. The opening
  // bracket before the x stays while the closing one at the end goes, so this is not a filter that
  // strips all punctuation.
  EXPECT_EQ(normalize_series_title("Ünï  ٣ (x)"), "Ünï ٣ (x");
  EXPECT_TRUE(is_sleep_title(" SLEEP! "));
  // The whole title has to be the sleep word; case, outer spaces and end punctuation do not count,
  // but a further word does.
  EXPECT_FALSE(is_sleep_title("Sleep in"));
  // The pair holds the course id and what is left of the title after the code, here nothing.
  EXPECT_EQ(course_from_title("CS 101", {{"CS101", "cs-101"}}),
            (std::pair<std::string, std::string>{"cs-101", ""}));
  EXPECT_EQ(course_from_title("CS101–Lab", {{"CS101", "cs-101"}}),
            (std::pair<std::string, std::string>{"cs-101", "Lab"}));
  // An en dash ends the course code, as shown above, but an apostrophe does not, so no course is
  // found.
  EXPECT_FALSE(course_from_title("CS101'Lab", {{"CS101", "cs-101"}}));
  EXPECT_EQ(canonicalize_course_key("cs 101", {{"CS101", "cs-101"}}), "CS101");
  // A key without an alias is still brought to upper case with its separator removed.
  EXPECT_EQ(canonicalize_course_key("Math-2", {{"CS101", "cs-101"}}), "MATH2");
}

TEST(SeriesClass, ShapesCompareBySlotSetAndCourseKey) {
  const AliasTable aliases = {{"CS101", "cs-101"}};
  const calendar::MeetsEntry mon{{"mon"}, hm(9, 0), hm(10, 0)};
  // "xyz" is no weekday and adds no slot, which is why the shape below has two slots, Monday first
  // although "wed" is listed first.
  const calendar::MeetsEntry wed_mon{{"wed", "mon", "xyz"}, hm(9, 0), hm(10, 0)};
  const CommitmentShape a =
      build_commitment_shape("class", "CS 101", "Lecture", {wed_mon}, aliases);
  // Monday occurs three times in these entries and Wednesday once, yet the slots form a set of
  // two. The differing titles do not matter either, because a shape with a course leaves its title
  // empty.
  const CommitmentShape b =
      build_commitment_shape("class", "cs-101", "Other", {mon, wed_mon, mon}, aliases);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.course, "CS101");
  EXPECT_EQ(a.title, "");
  ASSERT_EQ(a.meets.size(), 2u);
  EXPECT_EQ(a.meets[0].weekday, 0);

  // A dash leaves no course key after cleaning, so it counts as no course and the title is kept,
  // in lower case with single spaces.
  const CommitmentShape empty_key =
      build_commitment_shape("meeting", "—", "  Weekly   SYNC ", {mon}, aliases);
  const CommitmentShape no_course =
      build_commitment_shape("meeting", std::nullopt, "weekly sync", {mon}, aliases);
  EXPECT_EQ(empty_key, no_course);
  EXPECT_EQ(no_course.title, "weekly sync");
  EXPECT_EQ(build_commitment_shape("meeting", std::nullopt, "İSTANBUL", {}, aliases).title,
            "i̇stanbul");

  // Absent course before present; a shorter slot list that is a prefix first.
  EXPECT_TRUE(shape_order(no_course, build_commitment_shape("meeting", "x1", "", {}, aliases)));
  EXPECT_TRUE(shape_order(build_commitment_shape("class", std::nullopt, "t", {mon}, aliases),
                          build_commitment_shape("class", std::nullopt, "t", {wed_mon}, aliases)));
  // Equal shapes must not come before one another, as a strict ordering for sorting demands.
  EXPECT_FALSE(shape_order(a, b));

  Commitment confirmed;
  confirmed.kind = "class";
  confirmed.course = "CS-101";
  confirmed.title = "Intro";
  confirmed.meets = {wed_mon};
  // A confirmed commitment goes through the same normalization, so "CS-101" with the title "Intro"
  // equals the shape built from "CS 101" and "Lecture".
  EXPECT_EQ(confirmed_commitment_shape(confirmed, aliases), a);
}

TEST(SeriesClass, CandidatesOnePerSourceUidCurrentAndWeekly) {
  SeriesFile file;
  file.calendars = {{"school", ymd(2026, 3, 2)}, {"google:me", ymd(2026, 3, 2)}};
  calendar::CalendarSeries cs = weekly_series("CS 101 Lecture");
  cs.source_uid = "a";
  calendar::CalendarSeries cs_google = cs;
  cs_google.calendar = "google:me";
  cs_google.title = "CS 101 Lab";
  calendar::CalendarSeries stale = weekly_series("Chess club");
  stale.source_uid = "b";
  stale.last_seen = ymd(2026, 2, 20);
  calendar::CalendarSeries study = weekly_series("Study");
  study.source_uid = "c";
  calendar::CalendarSeries unread = weekly_series("Robotics team");
  unread.source_uid = "d";
  unread.calendar = "elsewhere";
  file.series = {cs_google, cs, stale, study, unread};
  // Reading and updating the file both leave the series in this order, so a list made by hand is
  // sorted the same way before it is walked.
  std::stable_sort(file.series.begin(), file.series.end(), calendar::series_order);

  const courses::CourseMap map = class_course_map();
  const std::vector<std::string> recurring;
  SeriesCandidates it{file, map, recurring};
  auto first = next_series_candidate(it);
  ASSERT_TRUE(first);
  // Uid "a" is on two calendars but yields one candidate, taken from the copy that sorts first;
  // its title says Lab, hence the kind below.
  EXPECT_EQ(first->source_uid, "a");
  EXPECT_EQ(first->series->calendar, "google:me");
  EXPECT_EQ(first->kind, "lab");
  EXPECT_EQ(first->course, "cs-101");
  EXPECT_EQ(first->shape.course, "CS101");
  // Without the course the full title has to tell commitments apart, so it is kept here.
  EXPECT_FALSE(first->shape_without_course.course);
  EXPECT_EQ(first->shape_without_course.title, "cs 101 lab");
  auto second = next_series_candidate(it);
  ASSERT_TRUE(second);
  // Skipped on the way are the second copy of "a", the outdated "b" and the ignored "c".
  EXPECT_EQ(second->source_uid, "d");
  EXPECT_EQ(second->kind, "club");
  EXPECT_FALSE(next_series_candidate(it));

  // Last seen on February 20, but its calendar was read on March 2, so it is no longer there.
  EXPECT_FALSE(is_series_current(file.calendars, stale));
  // Its calendar has no read date that could prove it outdated, so having been seen once is
  // enough; without a last_seen, as below, it is not current.
  EXPECT_TRUE(is_series_current(file.calendars, unread));
  calendar::CalendarSeries never = unread;
  never.last_seen.reset();
  EXPECT_FALSE(is_series_current(file.calendars, never));
}

}  // namespace
}  // namespace brisol::commitments
