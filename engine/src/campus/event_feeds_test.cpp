/*
 * Runs fetch_event_feeds end to end: each test writes a config/events.yaml into a temporary vault,
 * gives a local fake HTTP server its replies, fetches, and compares the events, the warning texts
 * and often the recorded requests. The helpers at the top build config lines and Localist JSON,
 * while Engage and ICS replies are built inside their tests. Time limits are tested with a fetcher
 * that also owns the budget's clock, so minutes pass without waiting. The last test needs no
 * server, because its fetcher fails every download.
 */
#include "campus/event_feeds.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/fake_service.hpp"
#include "support/support.hpp"
#include "text/canonical_json.hpp"

namespace brisol::campus {
namespace {

using namespace std::chrono;
using testing::FakeReply;
using testing::FakeService;
using testing::RecordedRequest;
using testing::TempDir;
using testing::write_file;
using Strings = std::vector<std::string>;

// 2026-03-04 14:30:00 UTC, the run's pinned clock.
const system_clock::time_point kNow = sys_days{year{2026} / March / 4} + hours{14} + minutes{30};

// A wall-clock time in March 2026. Expected times are local to the run's zone, so 16:00 UTC on the
// 10th is compared with at(10, 11): US Central time is at UTC-5 from 8 March on.
CivilDateTime at(unsigned d, int h, int mi = 0) {
  return CivilDateTime::at(year_month_day{year{2026}, March, day{d}}, h, mi);
}

// Downloads as the default fetcher does, while a fake budget clock advances by `step` per fetch;
// the time limit of every call is recorded.
class ClockedFetcher : public cloud::FeedFetcher {
 public:
  // Time already spent as the budget sees it; a test may set it beforehand to start with part of
  // the budget gone.
  milliseconds now{0};
  // Left at zero, the clock stands still and no budget ever runs out.
  milliseconds step{0};
  std::vector<milliseconds> limits;
  // The clock reads `now` through this object, so the fetcher must stay where it is and outlive
  // the budget. The limits themselves keep their defaults, which the expected numbers in
  // TimeBudgets depend on.
  EventFeedBudget budget() {
    EventFeedBudget b;
    b.elapsed = [this] { return now; };
    return b;
  }

 private:
  cloud::FetchResult do_fetch(std::string_view url, cloud::FetchLimit limit) override {
    // A call without a limit is recorded as -1 ms, which no real remainder can be mistaken for.
    limits.push_back(limit.value_or(milliseconds{-1}));
    auto result = cloud::fetch_url_as_browser(url, limit);
    // The clock moves after the download, whether it succeeded or not, so the cost of one page
    // first shows in the check before the next.
    now += step;
    return result;
  }
};

void write_config(const TempDir& vault, std::string_view body) {
  write_file(vault / "config/events.yaml", body);
}

// One item of the sources list in YAML flow style. The URL is single-quoted so that ?, & and #
// stay part of it; it may therefore hold no single quote itself, and the name must be a plain YAML
// scalar.
std::string source(std::string_view name, std::string_view type, std::string_view url,
                   bool enabled = true) {
  return fmt::format("  - {{name: {}, type: {}, url: '{}', enabled: {}}}\n", name, type, url,
                     enabled ? "true" : "false");
}

// A Localist entry with one instance per instance id (-1: an instance without id).
JsonValue localist_entry(const JsonValue& id, unsigned day_of_month,
                         std::vector<int> instances = {-1}) {
  JsonValue event = {{"id", id},
                     {"title", fmt::format("Event {}", id.dump())},
                     {"event_instances", JsonValue::array()}};
  // All instances of an entry share one start, so they tie on both sort keys, start and title.
  for (int instance : instances) {
    JsonValue inst = {{"start", fmt::format("2026-03-{:02}T10:00:00-05:00", day_of_month)}};
    if (instance >= 0) inst["id"] = instance;
    event["event_instances"].push_back({{"event_instance", inst}});
  }
  return {{"event", event}};
}

// Without a total the "page" object is left out altogether, and the reader can only judge by the
// size of the page. "current" is 1 whichever page is served.
JsonValue localist_page(std::vector<JsonValue> entries, std::optional<int> total) {
  JsonValue page = {{"events", entries}};
  if (total) page["page"] = {{"current", 1}, {"total", *total}};
  return page;
}

// Page n holds ids n*1000 .. n*1000+count-1.
std::vector<JsonValue> numbered(int page, int count) {
  // Ids of different pages stay apart while count is at most 1000: page 1 with 100 entries gives
  // 1000 to 1099, page 2 gives 2000 to 2099. Tests that add up events rely on this, since equal
  // uids are dropped.
  std::vector<JsonValue> out;
  for (int i = 0; i < count; ++i) out.push_back(localist_entry(page * 1000 + i, 10));
  return out;
}

// A request without a page parameter gives 0, which handlers that ask for page 1 then treat like a
// later page.
int page_of(const RecordedRequest& r) {
  auto it = r.query.find("page");
  return it == r.query.end() ? 0 : std::stoi(it->second);
}

// Keeps the order of the events, so comparing the result checks the sorting as well.
Strings uids(const std::vector<FeedEvent>& events) {
  Strings out;
  for (const auto& e : events) out.push_back(e.uid);
  return out;
}

// Page 1 holds 98 + 1 + 1 = 100 entries but 101 events, because the rich entry has two instances;
// the single entry of page 2 makes 102.
TEST(EventFeeds, LocalistPagesAndEvents) {
  FakeService server;
  server.handle("/api/2/events", [](const RecordedRequest& r) {
    const int page = page_of(r);
    if (page == 1) {
      std::vector<JsonValue> entries = numbered(1, 98);
      // The space in this id comes back as +20 in the uid, and the accented letter below as
      // +C3+A9, one escape for each of its UTF-8 bytes.
      JsonValue rich = localist_entry("a b", 12, {7, -1});
      rich["event"]["title"] = "Robotics Night";
      rich["event"]["departments"] = {{{"name", "Engineering"}}};
      rich["event"]["tags"] = {"hands-on"};
      rich["event"]["filters"] = {{"event_topic", {{{"name", "Science"}}}},
                                  {"event_target_audience", {{{"name", "Students"}}}}};
      entries.push_back(rich);
      entries.push_back(localist_entry("caf\xC3\xA9", 11));
      return FakeReply::json(localist_page(entries, 2));
    }
    return FakeReply::json(localist_page({localist_entry(5, 9)}, 2));
  });
  TempDir vault;
  // The window of 1000 days is expected to go out as days=365. The configured page=9 and pp=5 give
  // way to the reader's own values, group=chess survives, and the fragment is not sent.
  write_config(vault, "roster_window_days: 1000\nsources:\n" +
                          source("Campus", "localist",
                                 server.base_url() + "/api/2/events?page=9&group=chess&pp=5#list") +
                          source("Off", "localist", server.base_url() + "/off", false));
  ClockedFetcher fetcher;
  const EventFeedsResult r = fetch_event_feeds(vault.path(), &fetcher, kNow, fetcher.budget());
  EXPECT_TRUE(r.warnings.empty()) << fmt::format("{}", fmt::join(r.warnings, "\n"));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/2/events?group=chess&days=365&pp=100&page=1");
  EXPECT_EQ(requests[1].target, "/api/2/events?group=chess&days=365&pp=100&page=2");
  ASSERT_EQ(r.events.size(), 102u);
  // By start, then title: the 9th, the 10th (98 titles in byte order), the 11th, the 12th.
  EXPECT_EQ(r.events[0].uid, "localist:5");
  EXPECT_EQ(r.events[0].start, at(9, 10));
  // The entry carries a start only, so its end is expected one hour later.
  EXPECT_EQ(r.events[0].end, at(9, 11));
  EXPECT_EQ(r.events[1].title, "Event 1000");
  EXPECT_EQ(r.events[2].title, "Event 1001");
  EXPECT_EQ(r.events[99].uid, "localist:caf+C3+A9");
  const FeedEvent& rich = r.events[100];
  // Both instances tie on start and title, and the expected order is that of the entry: 7 first,
  // although its uid is the longer one. The series uid leaves the instance id out, which is how
  // the two stay linked.
  EXPECT_EQ(rich.uid, "localist:a+20b:7");
  EXPECT_EQ(r.events[101].uid, "localist:a+20b");
  EXPECT_EQ(rich.series_uid, "localist:a+20b");
  EXPECT_EQ(rich.source, "Campus");
  EXPECT_EQ(rich.organizer, "Engineering");
  // Topic names come first and tags after them. The target audience goes to the audiences instead,
  // and the department's name became the organizer above.
  EXPECT_EQ(rich.categories, (Strings{"Science", "hands-on"}));
  EXPECT_EQ(rich.audiences, Strings{"Students"});
}

// One feed per case, each leaving the page loop by a different way; the number of requests shows
// that it stopped neither early nor late.
TEST(EventFeeds, LocalistPageEnds) {
  struct Case {
    std::string name;
    std::function<JsonValue(int page)> serve;
    int requests;
    std::size_t events;
    Strings warnings;
  };
  // Pages are asked for with pp=100, so without a total a page of 100 entries leads to another
  // request, while one of 40 ends the feed: 100 + 40 = 140 events. With a total of 25 the loop
  // still ends after 20 pages, at 20 * 100 = 2000 events.
  const std::vector<Case> cases = {
      {"no total and a short page",
       [](int p) { return localist_page(numbered(p, p == 1 ? 100 : 40), std::nullopt); },
       2,
       140,
       {}},
      {"no total: a page of 100 asks for the next",
       [](int p) { return localist_page(numbered(p, p == 1 ? 100 : 0), std::nullopt); },
       2,
       100,
       {}},
      {"a repeated page",
       [](int) { return localist_page(numbered(1, 100), std::nullopt); },
       2,
       100,
       {"Campus: page 2 repeated an earlier page; kept 100 events"}},
      {"an empty page after a total",
       [](int p) { return localist_page(numbered(p, p == 1 ? 100 : 0), 5); },
       2,
       100,
       {"Campus: page 2 was empty; kept 100 events"}},
      {"the total ends the feed",
       [](int p) { return localist_page(numbered(p, 100), 3); },
       3,
       300,
       {}},
      {"more than twenty pages",
       [](int p) { return localist_page(numbered(p, 100), 25); },
       20,
       2000,
       {"Campus: stopped after 20 pages; later events wait for the window to move"}},
      {"a page repeating part of another still counts as new",
       [](int p) {
         // Page 2 brings the 100 entries of page 1 again plus one new id. One new uid is enough
         // for the page to count, so 101 events are kept and there is no warning.
         std::vector<JsonValue> entries = numbered(1, 100);
         if (p == 2) entries.push_back(localist_entry(77777, 10));
         return localist_page(entries, p == 1 ? 2 : 2);
       },
       2,
       101,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, so that the request count below covers this feed alone.
    FakeService server;
    server.handle("/feed",
                  [&](const RecordedRequest& r) { return FakeReply::json(c.serve(page_of(r))); });
    TempDir vault;
    write_config(vault, "sources:\n" + source("Campus", "localist", server.base_url() + "/feed"));
    const EventFeedsResult r = fetch_event_feeds(vault.path(), nullptr, kNow, EventFeedBudget{});
    EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(c.requests));
    EXPECT_EQ(r.events.size(), c.events);
    EXPECT_EQ(r.warnings, c.warnings);
  }
}

// A feed that fails on its first page gives no events and one warning; a failure on a later page
// keeps what the earlier pages brought. Neither stops the sources that follow.
TEST(EventFeeds, FailuresOnFirstAndLaterPages) {
  FakeService server;
  server.handle("/down", [](const RecordedRequest&) { return FakeReply::text("no", 503); });
  server.handle("/garbled",
                [](const RecordedRequest&) { return FakeReply::text("{\"events\": ["); });
  server.handle("/late", [](const RecordedRequest& r) {
    return page_of(r) == 1 ? FakeReply::json(localist_page(numbered(1, 100), 3))
                           : FakeReply::text("boom", 500);
  });
  // Serves ids 2000 to 2099, apart from the 1000 to 1099 of /late. With the same ids the second
  // feed's events would be dropped as duplicates and the total below would be 100.
  server.handle("/late-garbled", [](const RecordedRequest& r) {
    return page_of(r) == 1 ? FakeReply::json(localist_page(numbered(2, 100), 3))
                           : FakeReply::text("<html>");
  });
  TempDir vault;
  write_config(vault, "sources:\n" + source("Down", "localist", server.base_url() + "/down") +
                          source("Garbled", "localist", server.base_url() + "/garbled") +
                          source("Late", "localist", server.base_url() + "/late") +
                          source("LateGarbled", "localist", server.base_url() + "/late-garbled") +
                          source("Page", "html", server.base_url() + "/down") +
                          source("Nowhere", "ics", "ftp://127.0.0.1/x.ics"));
  const EventFeedsResult r = fetch_event_feeds(vault.path(), nullptr, kNow, EventFeedBudget{});
  // One warning per source, in the order of the config, which the indexes below rely on.
  ASSERT_EQ(r.warnings.size(), 6u);
  // Only the fixed start of the text is compared, because the part in parentheses is the error's
  // own wording.
  EXPECT_TRUE(r.warnings[0].starts_with("Down: fetch failed (")) << r.warnings[0];
  EXPECT_TRUE(r.warnings[1].starts_with("Garbled: parse failed (")) << r.warnings[1];
  EXPECT_TRUE(r.warnings[2].starts_with("Late: page 2 failed (")) << r.warnings[2];
  EXPECT_TRUE(r.warnings[2].ends_with("); kept 100 events")) << r.warnings[2];
  EXPECT_TRUE(r.warnings[3].starts_with("LateGarbled: page 2 failed (")) << r.warnings[3];
  EXPECT_TRUE(r.warnings[3].ends_with("); kept 100 events")) << r.warnings[3];
  EXPECT_TRUE(r.warnings[4].starts_with("Page: fetch failed (")) << r.warnings[4];
  EXPECT_TRUE(r.warnings[5].starts_with("Nowhere: fetch failed (")) << r.warnings[5];
  // 100 events from Late and 100 from LateGarbled; the other four sources bring none.
  EXPECT_EQ(r.events.size(), 200u);
}

// The expected limits follow from the default budget: 180 seconds for the run and 90 for a feed.
// Both feeds announce 10 pages, so only time can end them here.
TEST(EventFeeds, TimeBudgets) {
  FakeService server;
  server.handle("/feed", [](const RecordedRequest& r) {
    return FakeReply::json(localist_page(numbered(page_of(r), 100), 10));
  });
  // Starting from 51 keeps these ids (51000 and up) clear of those of /feed, so no event is lost
  // as a duplicate.
  server.handle("/other", [](const RecordedRequest& r) {
    return FakeReply::json(localist_page(numbered(50 + page_of(r), 100), 10));
  });
  TempDir vault;
  // No reply is set up for /cal.ics: in both blocks the run's time is gone before its turn, so it
  // is never requested.
  write_config(vault, "sources:\n" + source("Campus", "localist", server.base_url() + "/feed") +
                          source("Other", "localist", server.base_url() + "/other") +
                          source("Cal", "ics", server.base_url() + "/cal.ics"));

  {
    SCOPED_TRACE("the feed budget, then the run budget");
    ClockedFetcher fetcher;
    // Campus fetches at 0 and 45 s with limits of 180 and 90 - 45 = 45 s, then stops at 90 s.
    // Other fetches at 90 and 135 s with 90 and 45 s left. At 180 s both its own and the run's
    // budget are spent, and the warning names the run's.
    fetcher.step = seconds{45};
    const EventFeedsResult r = fetch_event_feeds(vault.path(), &fetcher, kNow, fetcher.budget());
    EXPECT_EQ(r.warnings, (Strings{"Campus: stopped at page 3 (time budget); kept 200 events",
                                   "Other: stopped at page 3 (run time budget); kept 200 events",
                                   "Cal: skipped (run time budget)"}));
    EXPECT_EQ(r.events.size(), 400u);
    // Each request is bounded by what is left of the run and, after page 1, of the feed.
    EXPECT_EQ(fetcher.limits,
              (std::vector<milliseconds>{seconds{180}, seconds{45}, seconds{90}, seconds{45}}));
  }
  {
    SCOPED_TRACE("the run budget spent at the start of a source");
    ClockedFetcher fetcher;
    // One second of the run's 180 is left, which becomes the limit of the only request. That
    // download moves the clock to 181 s, so page 2 and both later sources find nothing left.
    fetcher.now = seconds{179};
    fetcher.step = seconds{2};
    const EventFeedsResult r = fetch_event_feeds(vault.path(), &fetcher, kNow, fetcher.budget());
    EXPECT_EQ(r.warnings,
              (Strings{"Campus: stopped at page 2 (run time budget); kept 100 events",
                       "Other: skipped (run time budget)", "Cal: skipped (run time budget)"}));
    EXPECT_EQ(fetcher.limits, std::vector<milliseconds>{seconds{1}});
  }
}

// Covers paging by skip, the filter on status, and a second source that lists only events the
// first one already gave.
TEST(EventFeeds, EngagePages) {
  FakeService server;
  // An empty status leaves the field out. The 1100 letters push the description over the 1000
  // characters that are kept.
  auto entry = [](std::string id, std::string status) {
    JsonValue e = {{"id", id},
                   {"name", "Club " + id},
                   {"startsOn", "2026-03-10T16:00:00+00:00"},
                   {"endsOn", "2026-03-10T17:00:00+00:00"},
                   {"description", "<p>Meet <i>us</i></p>\n\n" + std::string(1100, 'y')}};
    if (!status.empty()) e["status"] = status;
    return e;
  };
  server.handle("/engage", [&](const RecordedRequest& r) {
    const int skip = std::stoi(r.query.at("skip"));
    JsonValue value = JsonValue::array();
    const int count = skip == 0 ? 100 : 50;
    for (int i = 0; i < count; ++i) {
      // The first two entries of each page are to be dropped. The third has no status and is kept,
      // and APPROVED here and Approved below count alike, so case does not matter.
      const std::string status = i == 0 ? "Pending" : i == 1 ? "DENIED" : i == 2 ? "" : "APPROVED";
      value.push_back(entry(std::to_string(skip + i), status));
    }
    return FakeReply::json({{"@odata.count", 150}, {"value", value}});
  });
  server.handle("/engage-again", [&](const RecordedRequest&) {
    // 60 + 40 = 100 entries and no count make a full page, so the reader asks for a second one and
    // gets the same entries again.
    JsonValue value = JsonValue::array();
    // Uids the first source kept already.
    for (int i = 2; i < 62; ++i) value.push_back(entry(std::to_string(i), "Approved"));
    for (int i = 110; i < 150; ++i) value.push_back(entry(std::to_string(i), "Approved"));
    return FakeReply::json({{"value", value}});
  });
  TempDir vault;
  write_config(vault, "sources:\n" +
                          source("Clubs", "engage", server.base_url() + "/engage?take=5&x=1") +
                          source("Again", "engage", server.base_url() + "/engage-again"));
  const EventFeedsResult r = fetch_event_feeds(vault.path(), nullptr, kNow, EventFeedBudget{});
  // Page 1 of "Again" brings only uids that "Clubs" already gave, yet it does not count as a
  // repeat. Only page 2 does, so pages are compared within their own source, and duplicates
  // between sources are dropped silently.
  EXPECT_EQ(r.warnings, Strings{"Again: page 2 repeated an earlier page; kept 0 events"});
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  // The configured take=5 is replaced by 100 while x=1 stays, and endsAfter is the pinned clock of
  // the run.
  EXPECT_EQ(requests[0].target,
            "/engage?x=1&endsAfter=2026-03-04T14:30:00Z&orderByField=endsOn&orderByDirection="
            "ascending&status=Approved&take=100&skip=0");
  EXPECT_EQ(requests[1].query.at("skip"), "100");
  // 150 entries less the pending and denied one on each page; "Again" lists uids already kept.
  ASSERT_EQ(r.events.size(), 146u);
  Strings seen = uids(r.events);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "engage:0"), 0);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "engage:101"), 0);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "engage:2"), 1);
  const FeedEvent& e = r.events[0];
  EXPECT_EQ(e.source, "Clubs");
  // All entries start at the same time, so titles decide, in byte order. Club 0 and Club 1 were
  // dropped, which leaves Club 10 in front.
  EXPECT_EQ(e.title, "Club 10");
  EXPECT_EQ(e.start, at(10, 11));
  EXPECT_EQ(e.end, at(10, 12));
  // The tags are gone and the line breaks have become one space before the text is cut, so the
  // 1000 characters count plain text.
  EXPECT_EQ(e.description.size(), 1000u);
  EXPECT_TRUE(e.description.starts_with("Meet us yyy")) << e.description.substr(0, 20);
}

TEST(EventFeeds, IcsSourcesAndDuplicates) {
  // One calendar with an event for each special case: escaped text, an end before its start, a
  // date without a time, a missing uid, a missing start, and a uid that the second calendar uses
  // again.
  const std::string calendar =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
      "BEGIN:VEVENT\r\nUID:talk-1@campus\r\nSUMMARY:Talk\\, Q&A\r\n"
      "DTSTART:20260310T150000Z\r\nDTEND:20260310T160000Z\r\n"
      "LOCATION: Hall\\; 2 \r\nURL:https://c.example/a\\,b\r\n"
      "DESCRIPTION:Line one\\nLine two\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:long one\r\nDTSTART;TZID=America/Chicago:20260311T090000\r\n"
      "DTEND;TZID=America/Chicago:20260311T080000\r\nDURATION:PT2H30M\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:day\r\nSUMMARY: \r\nDTSTART;VALUE=DATE:20260312\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nSUMMARY: Lonely \r\nDTSTART:20260312T100000\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nDTSTART:20260312T100000\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:u3\r\nSUMMARY:No start\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:dup\r\nSUMMARY:Dup A\r\nDTSTART:20260309T100000\r\nEND:VEVENT\r\n"
      "END:VCALENDAR\r\n";
  // This copy of "dup" starts an hour before the one in the first calendar. The first is still
  // kept, so the order of the sources decides and not the start.
  const std::string second =
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:dup\r\nSUMMARY:Dup B\r\n"
      "DTSTART:20260309T090000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  FakeService server;
  server.reply("/a.ics", FakeReply::text(calendar));
  server.reply("/b.ics", FakeReply::text(second));
  // A web page in place of a calendar has to be reported as a failed fetch and not pass for a
  // calendar without events.
  server.reply("/page.ics", FakeReply::text("<html><body>Sign in</body></html>"));
  TempDir vault;
  // Neither bad value stops the run: each falls back to its default with a warning. The warnings
  // come in the reader's own order, the window before the timezone, and not in the order of the
  // file.
  write_config(vault, "timezone: Mars/Base\nroster_window_days: x\nsources:\n" +
                          source("A", "ics", server.base_url() + "/a.ics") +
                          source("B", "ics", server.base_url() + "/b.ics") +
                          source("Portal", "ics", server.base_url() + "/page.ics"));
  const EventFeedsResult r = fetch_event_feeds(vault.path(), nullptr, kNow, EventFeedBudget{});
  // Skipped events are named by what they have: the raw summary with its spaces, "untitled"
  // without one, and the uid for u3 although it has a summary.
  EXPECT_EQ(r.warnings,
            (Strings{"config: bad roster_window_days (x); using 90",
                     "config: bad timezone (Mars/Base); using America/Chicago",
                     "A:  Lonely : no uid, skipped", "A: untitled: no uid, skipped",
                     "A: u3: no start, skipped", "Portal: fetch failed (not an ICS response)"}));
  ASSERT_EQ(uids(r.events), (Strings{"ics:dup", "ics:talk-1@campus", "ics:long+20one", "ics:day"}));
  EXPECT_EQ(r.events[0].title, "Dup A");
  EXPECT_EQ(r.events[0].source, "A");
  const FeedEvent& talk = r.events[1];
  EXPECT_EQ(talk.title, "Talk, Q&A");
  EXPECT_EQ(talk.location, "Hall; 2");
  // The backslash stays: a URL is taken as written, while title, location and description have
  // their escapes resolved.
  EXPECT_EQ(talk.url, "https://c.example/a\\,b");
  EXPECT_EQ(talk.description, "Line one\nLine two");
  EXPECT_EQ(talk.start, at(10, 10));
  EXPECT_EQ(talk.end, at(10, 11));
  EXPECT_EQ(talk.series_uid, "ics:talk-1@campus");
  EXPECT_EQ(r.events[2].title, "(untitled)");
  // DTEND (08:00) lies before the start (09:00), so DURATION is used: 09:00 + 2:30 = 11:30.
  EXPECT_EQ(r.events[2].end, at(11, 11, 30));
  // A start given as a date counts from midnight, and without an end it lasts one hour.
  EXPECT_EQ(r.events[3].start, at(12, 0));
  EXPECT_EQ(r.events[3].end, at(12, 1));
}

TEST(EventFeeds, OrderByStartThenTitle) {
  const std::string calendar =
      "BEGIN:VCALENDAR\r\n"
      "BEGIN:VEVENT\r\nUID:3\r\nSUMMARY:beta\r\nDTSTART:20260310T090000\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:1\r\nSUMMARY:Beta\r\nDTSTART:20260310T090000\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:2\r\nSUMMARY:Alpha\r\nDTSTART:20260310T100000\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:4\r\nSUMMARY:Zed\r\nDTSTART:20260309T230000\r\nEND:VEVENT\r\n"
      "END:VCALENDAR\r\n";
  FakeService server;
  server.reply("/c.ics", FakeReply::text(calendar));
  TempDir vault;
  write_config(vault, "sources:\n" + source("C", "ics", server.base_url() + "/c.ics"));
  const EventFeedsResult r = fetch_event_feeds(vault.path(), nullptr, kNow, EventFeedBudget{});
  // The calendar lists 3, 1, 2, 4. The 9th comes first, then at 09:00 on the 10th "Beta" before
  // "beta", as capitals have the lower byte values, and last the event at 10:00.
  EXPECT_EQ(uids(r.events), (Strings{"ics:4", "ics:1", "ics:3", "ics:2"}));
}

// Goes through EventPageFetcher: the service answers for the Localist page, and the calendar it
// has no entry for is then downloaded directly.
TEST(EventFeeds, ThroughTheServiceProxyWithFallback) {
  FakeService service;
  const std::string campus = "https://campus.example/api/2/events";
  JsonValue page = localist_page({localist_entry(1, 10), localist_entry(2, 11)}, 1);
  // The key has to equal the URL the reader builds, including days=90, the default window, as the
  // config sets none. The total of 1 ends the feed after this page.
  service.serve_events({{campus + "?days=90&pp=100&page=1", page.dump()}});
  service.reply("/direct.ics",
                FakeReply::text("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:x\r\nDTSTART:20260312T"
                                "100000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"));
  TempDir vault;
  write_config(vault, "sources:\n" + source("Campus", "localist", campus) +
                          source("Direct", "ics", service.base_url() + "/direct.ics"));
  cloud::CloudClient client;
  client.api_base = service.base_url();
  client.anon_key = "anon";
  client.access_token = platform::SecretText("tok");
  cloud::EventPageFetcher fetcher(&client);
  const EventFeedsResult r = fetch_event_feeds(vault.path(), &fetcher, kNow, EventFeedBudget{});
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(uids(r.events), (Strings{"localist:1", "localist:2", "ics:x"}));
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/events");
  EXPECT_EQ(requests[1].path, "/events");  // refused: the direct download follows
  EXPECT_EQ(requests[2].path, "/direct.ics");
}

// A downloader whose errors quote the URL they were given, as some transports do.
class EchoingFetcher : public cloud::FeedFetcher {
  cloud::FetchResult do_fetch(std::string_view url, cloud::FetchLimit) override {
    return std::unexpected(fmt::format("could not reach {} (refused)", url));
  }
};

// A query can carry a key, and warnings reach the run's summary. Everything from the question mark
// up to the fragment is expected to vanish, also after a scheme in capitals, while host, path and
// fragment stay to tell which address failed.
TEST(EventFeeds, WarningsNeverShowAFeedUrlsQuery) {
  TempDir vault;
  write_config(vault, "sources:\n" +
                          source("Campus", "localist", "https://c.example/api?key=S3CRET#top") +
                          source("Clubs", "ics", "HTTP://clubs.example/feed.ics?token=T0KEN"));
  EchoingFetcher fetcher;
  const EventFeedsResult r = fetch_event_feeds(vault.path(), &fetcher, kNow, EventFeedBudget{});
  EXPECT_EQ(
      r.warnings,
      (Strings{"Campus: fetch failed (could not reach https://c.example/api#top (refused))",
               "Clubs: fetch failed (could not reach HTTP://clubs.example/feed.ics (refused))"}));
}

}  // namespace
}  // namespace brisol::campus
