/*
 * Checks the page-level feed helpers against literal inputs and exact expected values, with no
 * network or real clock. JSON is written inline, parsed by json(), and handed to the field readers
 * or to a whole page reader; expected times are built with at() as civil times in Chicago. Most
 * tests walk a table of cases and print the failing input. The two page tests feed one payload
 * mixing usable, skipped and malformed entries, so they also fix which of these count as entries
 * and which raise a warning.
 */
#include "campus/event_feed_pages.hpp"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/canonical_json.hpp"
#include "text/dates.hpp"
#include "text/json_value.hpp"

namespace brisol::campus {
namespace {

using namespace std::chrono;
using Strings = std::vector<std::string>;

// This zone has two offsets in March 2026: UTC-6 until the change on the 8th, UTC-5 after it. A
// reader using one fixed offset would fail the timestamp cases.
const date::time_zone* chicago() { return find_time_zone("America/Chicago"); }

// Text that does not parse marks the test failed but still returns a default value, so the
// remaining cases run.
JsonValue json(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : JsonValue();
}

CivilDateTime at(int y, unsigned mo, unsigned d, int h, int mi, int s = 0) {
  return CivilDateTime::at(year_month_day{year{y}, month{mo}, day{d}}, h, mi, s);
}

TEST(EventFeedPages, EscapeUidPart) {
  // Colons pass through unescaped, although the page readers also use them to join the parts of a
  // uid.
  EXPECT_EQ(escape_uid_part("abc-XYZ_09.:@"), "abc-XYZ_09.:@");
  EXPECT_EQ(escape_uid_part("a b"), "a+20b");
  // The escape works on bytes, so the two UTF-8 bytes of é give two escapes. A literal "+" becomes
  // "+2B", which keeps it distinct from the start of an escape.
  EXPECT_EQ(escape_uid_part("caf\xC3\xA9/+"), "caf+C3+A9+2F+2B");
  // The explicit length is needed: built from the literal alone, the string would end at its
  // leading NUL and be empty.
  EXPECT_EQ(escape_uid_part(std::string("\0\n", 2)), "+00+0A");
}

TEST(EventFeedPages, PageUrl) {
  const std::vector<std::pair<std::string, std::string>> localist = {
      {"days", "90"}, {"pp", "100"}, {"page", "2"}};
  struct Case {
    std::string url, want;
  };
  // In the second case page=7, pp=5 and the bare "page" go because their keys are set here, the
  // empty part between "&&" goes too, and group=chess stays ahead of the new parts. In the third,
  // "x=a=b" shows that only the first "=" ends the key, and an empty fragment leaves no "#"
  // behind.
  const std::vector<Case> cases = {
      {"https://c.example/api/2/events", "https://c.example/api/2/events?days=90&pp=100&page=2"},
      {"https://c.example/api/2/events?page=7&group=chess&pp=5&&page#list",
       "https://c.example/api/2/events?group=chess&days=90&pp=100&page=2#list"},
      {"https://c.example/e?type=1&days&x=a=b#",
       "https://c.example/e?type=1&x=a=b&days=90&pp=100&page=2"},
      {"https://c.example/e?", "https://c.example/e?days=90&pp=100&page=2"},
  };
  for (const Case& c : cases) EXPECT_EQ(build_feed_page_url(c.url, localist), c.want) << c.url;
}

TEST(EventFeedPages, Timestamps) {
  struct Case {
    std::string text;
    std::optional<CivilDateTime> want;
  };
  // 15:00Z is 10:00 on 10 March but 9:00 on 1 March, and 15:00+02:00 is 13:00Z, so 8:00. An offset
  // of 24 hours gives nothing instead of falling back to the civil reading. A space between date
  // and time is accepted only when an offset follows. The 9999 pair differs only in the Z: the
  // civil text stands as it is, while the instant gives nothing.
  const std::vector<Case> cases = {
      {"\"2026-03-10T15:00:00Z\"", at(2026, 3, 10, 10, 0)},  // CDT after the March change
      {"\"2026-03-01T15:00:00z\"", at(2026, 3, 1, 9, 0)},
      {"\"2026-03-10 15:00:00.123456+02:00\"", at(2026, 3, 10, 8, 0)},
      {"\"2026-03-10T09:30:00-05:00\"", at(2026, 3, 10, 9, 30)},
      {"\"2026-03-10T09:30:00-24:00\"", std::nullopt},
      {"\"2026-03-10T09:30\"", at(2026, 3, 10, 9, 30)},
      {"\"2026-03-10T09:30:15.9\"", at(2026, 3, 10, 9, 30, 15)},
      {"\"2026-03-10 09:30\"", std::nullopt},
      {"\"2026-03-10\"", at(2026, 3, 10, 0, 0)},
      {"\"2026-02-30\"", std::nullopt},
      {"\"2026-03-10T25:00\"", std::nullopt},
      {"\" 2026-03-10\"", std::nullopt},
      {"\"0001-01-01T00:00:00+01:00\"", std::nullopt},
      {"\"9999-12-31T23:00:00Z\"", std::nullopt},
      {"\"9999-12-31T23:00:00\"", at(9999, 12, 31, 23, 0)},
      {"\"2261-12-31T23:00:00Z\"", at(2261, 12, 31, 17, 0)},
      {"20260310", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    JsonValue v = json(c.text);
    EXPECT_EQ(read_feed_timestamp(&v, chicago()), c.want) << c.text;
  }
  // A null pointer stands for a field the payload lacks and reads like a JSON null.
  EXPECT_EQ(read_feed_timestamp(nullptr, chicago()), std::nullopt);
}

TEST(EventFeedPages, TextsNamesAndCounts) {
  // Only the integer 0 turns into empty text; 0.0 keeps its display form, and booleans are shown
  // capitalised.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"\"  Hall  \"", "Hall"}, {"null", ""},       {"0", ""},      {"0.0", "0.0"}, {"12", "12"},
      {"true", "True"},         {"false", "False"}, {"[1]", "[1]"},
  };
  for (const auto& [in, want] : texts) {
    JsonValue v = json(in);
    EXPECT_EQ(read_feed_text(&v), want) << in;
  }
  EXPECT_EQ(read_feed_text(nullptr), "");

  // Of the seven items three survive: " Arts " trimmed, the bare 4, and the object whose name is
  // the number 5. An object with a null name or none at all adds nothing.
  JsonValue names =
      json(R"([null, {"name": " Arts "}, {"name": null}, {"id": 3}, " ", 4, {"name": 5}])");
  EXPECT_EQ(read_feed_names(&names), (Strings{"Arts", "4", "5"}));
  // An object with a name counts as an item inside a list, but not as a list of one.
  JsonValue not_list = json(R"({"name": "x"})");
  EXPECT_TRUE(read_feed_names(&not_list).empty());

  // Numeric strings are not converted, so "7" is unknown while 7.9 truncates to 7.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> counts = {
      {"7", 7},
      {"7.9", 7},
      {"-2", -2},
      {"1e30", INT64_MAX},
      {"\"7\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& [in, want] : counts) {
    JsonValue v = json(in);
    EXPECT_EQ(read_feed_count(&v), want) << in;
  }
}

TEST(EventFeedPages, LocalistPage) {
  // The first event has four instances, two of them usable; the second has none usable; the third
  // lacks an id; the last two entries have the wrong shape.
  JsonValue payload = json(R"({
    "page": {"current": 1, "size": 100, "total": 3.0},
    "events": [
      {"event": {
        "id": "a b", "title": "  Robotics Night ", "location_name": "Hall 2",
        "localist_url": "", "url": "https://c.example/robotics",
        "description_text": "Build  things", "has_register": true,
        "departments": [{"name": "Engineering"}, {"name": "Arts"}],
        "tags": ["hands-on", null],
        "filters": {"event_topic": [{"name": "Science", "id": 1}],
                    "event_target_audience": [{"name": "Students"}]},
        "event_instances": [
          {"event_instance": {"id": 11, "start": "2026-03-10T18:00:00-05:00",
                              "end": "2026-03-10T20:00:00-05:00"}},
          {"event_instance": {"start": "2026-03-11T18:00:00-05:00"}},
          {"event_instance": {"id": 13, "start": "soon"}},
          {"other": 1}
        ]}},
      {"event": {"id": 2, "event_instances": [{"event_instance": {"start": "never"}}]}},
      {"event": {"title": "No id", "has_register": "yes",
                 "event_instances": [{"event_instance": {"id": "é", "start": "2026-03-12"}}]}},
      {"nothing": true},
      7
    ]})");
  FeedPage page = read_localist_page(payload, "Campus", chicago());
  // Malformed entries are counted too. fetch_paged compares this number with the page size, so
  // leaving them out would make a full page look like the last one.
  EXPECT_EQ(page.entries, 5u);
  EXPECT_EQ(page.total, 3);
  // The "soon" instance and the {"other": 1} item pass without a warning because their event has
  // usable siblings; event 2 is reported since nothing of it remains.
  EXPECT_EQ(page.warnings,
            (Strings{"localist event 2: no usable instances", "unexpected Localist event shape",
                     "unexpected Localist event shape"}));
  ASSERT_EQ(page.events.size(), 3u);
  const FeedEvent& first = page.events[0];
  // The uid joins the escaped event id and the instance id, while the series uid stops at the
  // event id, so the instances of one event share it.
  EXPECT_EQ(first.uid, "localist:a+20b:11");
  EXPECT_EQ(first.series_uid, "localist:a+20b");
  EXPECT_EQ(first.title, "Robotics Night");
  EXPECT_EQ(first.source, "Campus");
  EXPECT_EQ(first.organizer, "Engineering");
  EXPECT_EQ(first.location, "Hall 2");
  // An empty localist_url counts as missing, and the plain url takes its place.
  EXPECT_EQ(first.url, "https://c.example/robotics");
  EXPECT_EQ(first.description, "Build  things");
  // Topics from the filters come before the tags, and the null tag is dropped.
  EXPECT_EQ(first.categories, (Strings{"Science", "hands-on"}));
  EXPECT_EQ(first.audiences, Strings{"Students"});
  EXPECT_TRUE(first.benefits.empty());
  EXPECT_TRUE(first.registration);
  EXPECT_EQ(first.start, at(2026, 3, 10, 18, 0));
  EXPECT_EQ(first.end, at(2026, 3, 10, 20, 0));
  EXPECT_FALSE(first.registration_deadline);
  // An instance without an id falls back to the uid of its series.
  EXPECT_EQ(page.events[1].uid, "localist:a+20b");
  EXPECT_EQ(page.events[1].end, at(2026, 3, 11, 19, 0));
  // A missing event id is written as "None", so the instance id still has its place in the uid.
  EXPECT_EQ(page.events[2].uid, "localist:None:+C3+A9");
  EXPECT_EQ(page.events[2].title, "No id");
  // Only a JSON true sets registration; the string "yes" does not.
  EXPECT_FALSE(page.events[2].registration);
  EXPECT_EQ(page.events[2].start, at(2026, 3, 12, 0, 0));

  FeedPage odd = read_localist_page(json(R"({"events": {"a": 1}, "page": {"total": "3"}})"),
                                    "Campus", chicago());
  EXPECT_EQ(odd.warnings, Strings{"unexpected Localist payload shape"});
  EXPECT_FALSE(odd.total);
  EXPECT_EQ(read_localist_page(json("[1]"), "Campus", chicago()).warnings,
            Strings{"unexpected Localist payload shape"});
}

TEST(EventFeedPages, EngagePage) {
  // Longer than the 1000 characters a description may keep, so the cut shows.
  const std::string long_text(1200, 'x');
  JsonValue payload = json(R"({
    "@odata.count": 250,
    "value": [
      {"id": 41, "name": "Chess Club", "status": "Approved",
       "startsOn": "2026-03-10T23:00:00+00:00", "endsOn": "2026-03-11T01:00:00+00:00",
       "categoryNames": ["Games", null], "theme": "Social", "benefitNames": ["Free Food"],
       "organizationName": "Chess Society", "location": "Union 101", "url": "https://e/41",
       "description": "<p>Bring\n a <b>board</b></p>\u00a0<br/>and   friends "},
      {"id": 42, "status": "PENDING", "startsOn": "2026-03-10T10:00:00Z"},
      {"id": 43, "status": "approved", "startsOn": "bad"},
      {"id": "x y", "startsOn": "2026-03-12T10:00:00Z", "theme": null,
       "description": "<div>)" +
                           long_text + R"(</div>"},
      "junk"
    ]})");
  FeedPage page = read_engage_page(payload, "Clubs", chicago());
  EXPECT_EQ(page.entries, 5u);
  EXPECT_EQ(page.total, 250);
  // The pending event is skipped silently, though it still counts among the five entries; an
  // unreadable start is reported with the event's id.
  EXPECT_EQ(page.warnings,
            (Strings{"engage event 43: unparseable start", "unexpected Engage event shape"}));
  ASSERT_EQ(page.events.size(), 2u);
  const FeedEvent& chess = page.events[0];
  EXPECT_EQ(chess.uid, "engage:41");
  EXPECT_EQ(chess.series_uid, "engage:41");
  EXPECT_EQ(chess.title, "Chess Club");
  EXPECT_EQ(chess.categories, (Strings{"Games", "Social"}));
  EXPECT_EQ(chess.benefits, Strings{"Free Food"});
  EXPECT_EQ(chess.organizer, "Chess Society");
  EXPECT_EQ(chess.location, "Union 101");
  EXPECT_EQ(chess.url, "https://e/41");
  // Tags are removed, and runs of whitespace, the no-break space and the newline included, shrink
  // to one space.
  EXPECT_EQ(chess.description, "Bring a board and friends");
  EXPECT_EQ(chess.start, at(2026, 3, 10, 18, 0));
  EXPECT_EQ(chess.end, at(2026, 3, 10, 20, 0));
  // This entry has no status at all and is still accepted; only a status other than approved
  // excludes one.
  const FeedEvent& untitled = page.events[1];
  EXPECT_EQ(untitled.uid, "engage:x+20y");
  EXPECT_EQ(untitled.title, "(untitled)");
  EXPECT_TRUE(untitled.categories.empty());
  EXPECT_EQ(untitled.description, std::string(1000, 'x'));
  // 10:00Z is 5:00 in Chicago, and the missing end adds an hour.
  EXPECT_EQ(untitled.end, at(2026, 3, 12, 6, 0));

  EXPECT_EQ(read_engage_page(json(R"({"value": null})"), "Clubs", chicago()).warnings,
            Strings{"unexpected Engage payload shape"});
}

// A feed's end that is not after its start counts as absent: an hour after the start, so no
// event ends before it begins (the ICS source's rule).
TEST(EventFeedPages, EndsNotAfterTheStartGiveAnHour) {
  struct Case {
    // Raw JSON, with its own quotes where it is a string, so that null can be spliced in as well.
    const char* end;
    CivilDateTime want;
  };
  const Case cases[] = {
      {R"("2026-03-10T20:00:00-05:00")", at(2026, 3, 10, 20, 0)},
      {R"("2026-03-10T18:00:00-05:00")", at(2026, 3, 10, 19, 0)},
      {R"("2026-03-10T17:00:00-05:00")", at(2026, 3, 10, 19, 0)},
      {R"("2026-03-09")", at(2026, 3, 10, 19, 0)},
      {"null", at(2026, 3, 10, 19, 0)},
  };
  for (const auto& c : cases) {
    const FeedPage localist = read_localist_page(
        json(std::string(R"({"events": [{"event": {"id": 1, "event_instances": [{"event_instance":
             {"start": "2026-03-10T18:00:00-05:00", "end": )") +
             c.end + "}}]}}]}"),
        "Campus", chicago());
    ASSERT_EQ(localist.events.size(), 1u) << c.end;
    EXPECT_EQ(localist.events[0].end, c.want) << c.end;
    const FeedPage engage = read_engage_page(
        json(std::string(R"({"value": [{"id": 1, "startsOn": "2026-03-10T18:00:00-05:00",
             "endsOn": )") +
             c.end + "}]}"),
        "Clubs", chicago());
    ASSERT_EQ(engage.events.size(), 1u) << c.end;
    EXPECT_EQ(engage.events[0].end, c.want) << c.end;
  }
}

TEST(EventFeedPages, BudgetStatus) {
  milliseconds now{0};
  EventFeedBudget budget;
  // The lambda captures now by reference, so each assignment to it below moves the budget's clock.
  budget.elapsed = [&] { return now; };
  struct Case {
    int now_s;
    int page;
    std::optional<int> started_s;
    BudgetState state;
    int limit_ms;
  };
  // At 100 s on page 2 of a feed begun at 50 s, the run has 80 s left and the feed 90 - 50 = 40 s,
  // so the smaller 40 s is the limit. At 175 s with a start at 100 s the run's 5 s win over the
  // feed's 15 s. Reaching a budget exactly, as at 180 s, already counts as spent.
  const std::vector<Case> cases = {
      {0, 1, std::nullopt, BudgetState::Go, 180000},
      {170, 1, std::nullopt, BudgetState::Go, 10000},
      {180, 1, std::nullopt, BudgetState::RunSpent, 0},
      {100, 2, 50, BudgetState::Go, 40000},
      {150, 2, 50, BudgetState::FeedSpent, 0},
      {150, 1, 50, BudgetState::Go, 30000},  // the feed budget starts counting after page 1
      {175, 3, 100, BudgetState::Go, 5000},
      {179, 3, 100, BudgetState::Go, 1000},
      {189, 3, 100, BudgetState::RunSpent, 0},
      {139, 2, 50, BudgetState::Go, 1000},
  };
  for (const Case& c : cases) {
    now = seconds{c.now_s};
    std::optional<milliseconds> started;
    if (c.started_s) started = seconds{*c.started_s};
    const BudgetStatus s = event_budget_status(budget, c.page, started);
    EXPECT_EQ(s.state, c.state) << c.now_s << " page " << c.page;
    EXPECT_EQ(s.limit, milliseconds{c.limit_ms}) << c.now_s << " page " << c.page;
  }
  // Half a second of the run is left, and the limit is raised to the one-second minimum.
  now = milliseconds{179500};
  EXPECT_EQ(event_budget_status(budget, 1, std::nullopt).limit, milliseconds{1000});
}

}  // namespace
}  // namespace brisol::campus
