/*
 * Pins how fetched campus events are filtered, how the roster file is read and its tags are
 * written, and in what order events are listed and proposed. Small builders make events with fixed
 * March 2026 times, each test runs them through the functions under test, and results are compared
 * as uid lists, so one comparison covers both the selection and its order. The roster test works
 * on a real file in a temporary folder, while the ledger used for selection is parsed from text
 * lines in memory. No state passes from one test to another.
 */
#include "campus/event_filter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.hpp"

namespace brisol::campus {
namespace {

using namespace std::chrono;
using testing::TempDir;
using testing::write_file;
using Strings = std::vector<std::string>;

// The filter tests count from this date's midnight: an event is over or still ahead relative to
// 2026-03-04 00:00, whatever the real clock says.
constexpr year_month_day kRunDate{year{2026}, March, day{4}};

// The month comes last and defaults to March, so `at(4, 0, 1)` is March 4 00:01 and `at(3, 0, 0,
// 4)` is April 3 00:00.
CivilDateTime at(int d, int h, int m = 0, int month = 3) {
  return CivilDateTime::at(year_month_day{year{2026}, std::chrono::month(month), day(d)}, h, m);
}

// Organizer, location, categories, audiences and deadline keep their defaults, so a test sets just
// the fields it is about.
FeedEvent event(std::string uid, std::optional<CivilDateTime> start,
                std::optional<CivilDateTime> end) {
  FeedEvent e;
  e.uid = uid;
  e.series_uid = uid;
  e.title = "Event " + uid;
  e.start = start;
  e.end = end;
  return e;
}

// Keeps the order and any repeated uid, which lets the expectations check sorting and duplicates
// too.
Strings filter_uids(const std::vector<FeedEvent>& events) {
  Strings out;
  for (const auto& e : events) out.push_back(e.uid);
  return out;
}

// With a 30-day window from March 4 the window ends on April 3 at 00:00, and that instant is
// already outside: a start at April 2 23:59 is kept, one at April 3 00:00 is not. At the other
// end, an event ending exactly at March 4 00:00 is over, while one ending at 00:01 stays.
TEST(EventFilter, WindowAndLengthRules) {
  struct Case {
    std::string name;
    FeedEvent event;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"ended yesterday", event("a", at(3, 9), at(3, 10)), false},
      {"ends at the run date's midnight", event("b", at(3, 23), at(4, 0)), false},
      {"ends a minute later", event("c", at(3, 23), at(4, 0, 1)), true},
      {"no end: the start decides", event("d", at(4, 0), std::nullopt), false},
      {"no end, starting later that day", event("e", at(4, 9), std::nullopt), true},
      {"no times at all", event("f", std::nullopt, std::nullopt), false},
      {"starts at the window's end", event("g", at(3, 0, 0, 4), at(3, 1, 0, 4)), false},
      {"starts a minute earlier", event("h", at(2, 23, 59, 4), at(3, 1, 0, 4)), true},
      {"seven days from midnight", event("i", at(5, 0), at(12, 0)), false},
      {"seven days from nine", event("j", at(5, 9), at(12, 9)), true},
      {"six days from midnight", event("k", at(5, 0), at(11, 0)), true},
      {"a minute short of seven days", event("l", at(5, 0), at(11, 23, 59)), true},
  };
  std::vector<FeedEvent> events;
  Strings want_kept, want_filtered;
  // Each uid goes to exactly one of the two lists in table order, so the comparison below also
  // shows that both results keep the input order and that no event is lost.
  for (const Case& c : cases) {
    events.push_back(c.event);
    (c.kept ? want_kept : want_filtered).push_back(c.event.uid);
  }
  EventFilterResult r = filter_events_by_interests(events, {}, 30, kRunDate);
  EXPECT_EQ(filter_uids(r.kept), want_kept);
  EXPECT_EQ(filter_uids(r.filtered), want_filtered);
}

// The same event on March 5 is kept with 90 days. With INT64_MAX the end date cannot be
// represented and the window shrinks to the run date, which gives the same result as a window of 0
// days: nothing later is kept.
TEST(EventFilter, WindowThatLeavesTheCalendarEndsAtTheRunDate) {
  const std::vector<FeedEvent> events = {event("a", at(5, 9), at(5, 10))};
  EXPECT_EQ(filter_events_by_interests(events, {}, 90, kRunDate).kept.size(), 1u);
  EXPECT_EQ(filter_events_by_interests(events, {}, INT64_MAX, kRunDate).kept.size(), 0u);
  EXPECT_EQ(filter_events_by_interests(events, {}, 0, kRunDate).kept.size(), 0u);
}

// Places the same words in different fields to show which fields are searched and how they are
// matched.
TEST(EventFilter, NeverWordsAndAudiences) {
  auto make = [](std::string uid, std::string title, std::string organizer, Strings categories,
                 std::string description, Strings audiences) {
    FeedEvent e = event(std::move(uid), at(10, 9), at(10, 10));
    e.title = std::move(title);
    e.organizer = std::move(organizer);
    e.categories = std::move(categories);
    e.description = std::move(description);
    e.audiences = std::move(audiences);
    return e;
  };
  const std::vector<FeedEvent> events = {
      make("org", "Talk", "CAREER Services", {}, "", {}),
      make("title", "Job FAIR day", "", {}, "", {}),
      make("cat", "Talk", "", {"Science", "Fairs"}, "", {}),
      make("desc", "Talk", "", {}, "career fair inside", {}),
      make("across", "Talk", "", {"a", "b"}, "", {}),
      make("unicode", "ÉCOLE ouverte", "", {}, "", {}),
      make("restricted", "Talk", "", {}, "", {"Faculty", "Graduate Students"}),
      make("mixed", "Talk", "", {}, "", {"Faculty", "Undergraduate Students"}),
      make("staffing", "Talk", "", {}, "", {"Staffing agencies"}),
      make("staff-only", "Talk", "", {}, "", {"Faculty/Staff"}),
      make("open", "Talk", "", {}, "", {}),
  };
  // The words match in any case and inside longer words: "fair" finds both "FAIR" and "Fairs", and
  // "école" finds "ÉCOLE". "a b" matches the categories "a" and "b", so they are searched as one
  // text joined by a space. The empty word matches nothing, otherwise "open" would be filtered as
  // well.
  const Strings never = {"career", "", "fair", "a b", "école"};
  EventFilterResult r = filter_events_by_interests(events, never, 90, kRunDate);
  // "desc" stays because the description is not searched. "mixed" stays because one of its
  // audiences is open to the student, and "staffing" because "Staffing agencies" does not count as
  // staff.
  EXPECT_EQ(filter_uids(r.kept), (Strings{"desc", "mixed", "staffing", "open"}));
  EXPECT_EQ(filter_uids(r.filtered),
            (Strings{"org", "title", "cat", "across", "unicode", "restricted", "staff-only"}));
}

// The sample mixes accepted lines with ones that must be skipped: an event before the first
// heading, an hour of 25, a missing uid, an indented line and an event under the impossible date
// 2026-02-30. That last heading must also end the March 10 section, or "Bad day" would be read as
// a March 10 event. Line ends are mixed, and the last line has none.
TEST(EventRoster, ReadsEventLinesUnderHeadings) {
  TempDir vault;
  write_file(vault / "state/events.md",
             "# Campus events\r\n"
             "- 09:00–10:00 · **Orphan** · `localist:0`\r\n"
             "\r\n"
             "### Tuesday 2026-03-10\r\n"
             "- 09:00–10:30 · **Robotics · Demo** · Robotics Club · @ Hall 2 · free food · "
             "`localist:1:2`\r\n"
             "- 23:00–01:00 · **Late** · `engage:7`\r\n"
             "- 12:00–12:00 · **Zero** · A · B · @  Room · `ics:z`\r\n"
             "- 25:00–26:00 · **Bad time** · `ics:bad`\r\n"
             "- 09:00–10:00 · **No uid** · \r\n"
             "  - 09:00–10:00 · **Indented** · `ics:ind`\r\n"
             "### Someday 2026-02-30\r\n"
             "- 09:00–10:00 · **Bad day** · `ics:badday`\r\n"
             "### Wed 2026-03-11\n"
             "- 08:00–08:30 · **Breakfast** · `ics:b`");
  std::vector<FeedEvent> events = read_event_roster(vault.path());
  // An assertion that stops the test, since the checks below index four events.
  ASSERT_EQ(filter_uids(events), (Strings{"localist:1:2", "engage:7", "ics:z", "ics:b"}));
  const FeedEvent& demo = events[0];
  // The title runs to the closing asterisks, so a separator inside it does not split it into tags.
  EXPECT_EQ(demo.title, "Robotics · Demo");
  EXPECT_EQ(demo.source, "roster");
  EXPECT_EQ(demo.organizer, "Robotics Club");
  EXPECT_EQ(demo.location, "Hall 2");
  EXPECT_EQ(demo.series_uid, "localist:1:2");
  EXPECT_EQ(demo.start, at(10, 9));
  EXPECT_EQ(demo.end, at(10, 10, 30));
  EXPECT_TRUE(demo.categories.empty());
  EXPECT_EQ(events[1].start, at(10, 23));
  // "23:00–01:00" ends at March 11 00:00, one hour after its start: an end that is not later than
  // the start is replaced by start plus one hour. "12:00–12:00" becomes 13:00 by the same rule.
  EXPECT_EQ(events[1].end, at(11, 0));
  // Of the two plain tags "A" and "B" the last one becomes the organizer.
  EXPECT_EQ(events[2].organizer, "B");
  // Only "@" and one space are taken off, so the second space stays in the location.
  EXPECT_EQ(events[2].location, " Room");
  EXPECT_EQ(events[2].end, at(10, 13));
  EXPECT_EQ(events[3].start, at(11, 8));

  // A folder without state/events.md gives an empty list, not an error.
  TempDir empty;
  EXPECT_TRUE(read_event_roster(empty.path()).empty());
}

TEST(EventRoster, TagsRoundTrip) {
  FeedEvent e = event("localist:1", at(10, 9), at(10, 10));
  e.organizer = "Robotics Club";
  e.location = "Hall 2";
  e.benefits = {"Free Food", "Credit"};
  EXPECT_EQ(format_event_tags(e), "Robotics Club · @ Hall 2 · free food · ");
  // The benefits are searched as one text joined by spaces and without regard to case, so "Free"
  // and "Food" together give the tag, while "Freefood" below does not.
  e.benefits = {"Free", "Food"};
  EXPECT_EQ(format_event_tags(e), "Robotics Club · @ Hall 2 · free food · ");
  e.benefits = {"Freefood"};
  e.organizer.clear();
  EXPECT_EQ(format_event_tags(e), "@ Hall 2 · ");
  e.location.clear();
  EXPECT_EQ(format_event_tags(e), "");
}

TEST(EventSelection, RelevantEventsAndProposalOrder) {
  // Covers each verdict, an event judged and then proposed ("e2"), and one that has a proposed
  // line but no verdict ("f"). "g" has no line at all.
  EventLedger ledger = parse_event_ledger(Strings{
      "- a · A · verdict:opportunity · first seen 2026-03-01",
      "- b · B · verdict:obligation · strength:mild · first seen 2026-03-01",
      "- c · C · verdict:drop · first seen 2026-03-01",
      "- d · D · verdict:unsure · first seen 2026-03-01",
      "- e · E · verdict:opportunity · strength:strong · first seen 2026-03-01",
      "- e2 · E · verdict:obligation · first seen 2026-03-01",
      "- e2 · proposed 2026-03-02",
      "- f · proposed 2026-03-02",
  });
  FeedEvent a = event("a", at(10, 9), std::nullopt);
  a.title = "Zed";
  FeedEvent b = event("b", at(10, 9), std::nullopt);
  b.title = "Alpha";
  FeedEvent e = event("e", std::nullopt, std::nullopt);
  FeedEvent b2 = event("b", at(9, 9), std::nullopt);  // same uid listed twice is kept twice
  const std::vector<FeedEvent> events = {a,
                                         b,
                                         event("c", at(1, 1), std::nullopt),
                                         event("d", at(1, 1), std::nullopt),
                                         e,
                                         event("e2", at(1, 1), std::nullopt),
                                         event("f", at(1, 1), std::nullopt),
                                         event("g", at(1, 1), std::nullopt),
                                         b2};
  std::vector<FeedEvent> relevant = collect_relevant_events(events, ledger);
  // "e" has no start and sorts first. The "b" of March 9 follows, and on March 10 the title
  // "Alpha" comes before "Zed". The start checked next proves that the first "b" is the one added
  // last.
  EXPECT_EQ(filter_uids(relevant), (Strings{"e", "b", "b", "a"}));
  EXPECT_EQ(relevant[1].start, at(9, 9));

  // "x" starts before "y" but has the later deadline, so y before x in the result shows that the
  // deadline is compared ahead of the start.
  FeedEvent late_deadline = event("x", at(1, 9), std::nullopt);
  late_deadline.registration_deadline = year_month_day{year{2026}, March, day{20}};
  FeedEvent early_deadline = event("y", at(2, 9), std::nullopt);
  early_deadline.registration_deadline = year_month_day{year{2026}, March, day{5}};
  std::vector<FeedEvent> order = {event("w", at(1, 9), std::nullopt),
                                  late_deadline,
                                  event("v", at(1, 9), std::nullopt),
                                  early_deadline,
                                  b,
                                  e,
                                  event("u", std::nullopt, std::nullopt)};
  std::stable_sort(order.begin(), order.end(), [&](const FeedEvent& l, const FeedEvent& r) {
    return event_proposal_key_less(event_proposal_key(l, ledger), event_proposal_key(r, ledger));
  });
  // "e" is strong and "b" mild; the rest have no ledger entry and share the last class. There,
  // deadlines March 5 and March 20 put y before x, and the events without a deadline follow: u
  // counts as 1970, then v and w tie on start and are ordered by uid.
  EXPECT_EQ(filter_uids(order), (Strings{"e", "b", "y", "x", "u", "v", "w"}));
}

TEST(EventSelection, PlusDaysOrSame) {
  EXPECT_EQ(plus_days_or_same(at(4, 7, 30), 30), at(3, 7, 30, 4));
  // Four days back from March 4 crosses into February, which has 28 days in 2026.
  EXPECT_EQ(plus_days_or_same(at(4, 7, 30), -4), at(28, 7, 30, 2));
  const CivilDateTime last = CivilDateTime::at(year_month_day{year{9999}, December, day{30}}, 1, 0);
  // 9999-12-30 plus two days would fall in the year 10000, so the input comes back unchanged.
  // INT64_MIN takes the same way out.
  EXPECT_EQ(plus_days_or_same(last, 2), last);
  EXPECT_EQ(plus_days_or_same(last, INT64_MIN), last);
}

TEST(EventFilter, ProposalOrder) {
  // Hides the file's `at` within this test, because these keys hold a local time in nanoseconds
  // rather than a `CivilDateTime`.
  const auto at = [](int y, unsigned m, unsigned d) {
    return local_time<nanoseconds>(local_days{year{y} / month{m} / day{d}});
  };
  EXPECT_EQ(event_strength_class("strong"), 0);
  EXPECT_EQ(event_strength_class("mild"), 1);
  // The strength text is compared exactly, so a capital letter puts it in the last class.
  EXPECT_EQ(event_strength_class("Strong"), 2);
  EXPECT_EQ(event_strength_class(std::nullopt), 2);
  const EventProposalKey strong_dec{0, 2024y / December / 1d, at(2024, 12, 1), "b"};
  const EventProposalKey mild_jan{1, 2024y / January / 1d, at(2024, 1, 1), "a"};
  // The class outweighs the date: a strong event in December goes ahead of a mild one in January.
  EXPECT_TRUE(event_proposal_order(strong_dec, mild_jan));
  // Its uid "0" sorts before "a", so coming last can only be due to the missing start date, which
  // counts as 9999-12-31.
  const EventProposalKey mild_undated{1, std::nullopt, std::nullopt, "0"};
  EXPECT_TRUE(event_proposal_order(mild_jan, mild_undated));
  EXPECT_FALSE(event_proposal_order(mild_undated, mild_jan));
  // Before 1970 sorts before a missing start (which counts as 1970-01-01 00:00).
  const EventProposalKey undated_z{1, 2024y / January / 1d, std::nullopt, "z"};
  const EventProposalKey early_a{1, 2024y / January / 1d, at(1969, 12, 31), "a"};
  EXPECT_TRUE(event_proposal_order(early_a, undated_z));
}

}  // namespace
}  // namespace brisol::campus
