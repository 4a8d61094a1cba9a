/*
 * Runs the fetchers against in-process fake servers and checks the returned text, the requests
 * that reached the server and the entries left in the feed map. Direct downloads are covered first
 * with their error cases, then calendars through the service, then the event page route with its
 * fallback and time limit. Where both a service and a site are involved, each gets its own server,
 * so the request lists show which route was taken.
 */
#include "cloud/feed_fetchers.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/fake_service.hpp"

namespace brisol::cloud {
namespace {

using testing::FakeReply;
using testing::FakeService;
using namespace std::chrono_literals;

// Builds a signed-in client for the fake service. The default token and the anon key must equal
// the pair given to require_auth in the tests that use it.
CloudClient client_of(const FakeService& service, std::string token = "tok-123") {
  CloudClient client;
  client.api_base = service.base_url();
  client.anon_key = "anon-key";
  client.access_token = platform::SecretText(std::move(token));
  return client;
}

TEST(CloudFeedFetchers, PlainDownloadsReturnTheBodyAsReceived) {
  FakeService feeds;
  // Invalid UTF-8 and a CR LF stay as they are: the reader decodes after unfolding.
  feeds.reply("/cal.ics", FakeReply::text("BEGIN:VCALENDAR\r\nX:\xff\xfe\r\n"));
  feeds.reply("/page", FakeReply::text("<html>ok</html>"));
  auto text = fetch_url_text(feeds.base_url() + "/cal.ics");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "BEGIN:VCALENDAR\r\nX:\xff\xfe\r\n");
  // Passes when no User-Agent is sent or when it is some other one; only a value starting with
  // "Mozilla" fails.
  EXPECT_FALSE(feeds.last_request().header("user-agent").has_value() &&
               feeds.last_request().header("user-agent")->starts_with("Mozilla"));

  auto page = fetch_url_as_browser(feeds.base_url() + "/page");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(*page, "<html>ok</html>");
  EXPECT_EQ(feeds.last_request().header("user-agent"),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Brisol/1.0");
}

TEST(CloudFeedFetchers, PlainDownloadErrors) {
  FakeService feeds;
  feeds.reply("/missing", FakeReply::text("gone", 404));
  feeds.reply("/gz", [] {
    FakeReply r = FakeReply::text("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
    // The reply travels compressed, while the expectation below wants the plain text, so
    // decompression has to happen before the body is returned.
    r.gzip = true;
    return r;
  }());
  feeds.reply("/huge", [] {
    FakeReply r = FakeReply::text("");
    r.chunked = true;
    // One byte over the limit. A chunked reply announces no total length, so the bound has to act
    // on the bytes as they arrive.
    r.filler_bytes = kFeedBodyLimit + 1;
    return r;
  }());
  feeds.reply("/slow", [] {
    FakeReply r = FakeReply::text("late");
    r.delay = 3000ms;
    return r;
  }());
  feeds.reply("/to-file", FakeReply::redirect("file:///etc/passwd"));
  feeds.reply("/hop", FakeReply::redirect("/cal"));
  feeds.reply("/cal", FakeReply::text("CAL"));
  feeds.reply("/loop", FakeReply::redirect("/loop"));

  EXPECT_EQ(fetch_url_text(feeds.base_url() + "/missing").error(), "HTTP status 404");
  EXPECT_EQ(fetch_url_text(feeds.base_url() + "/gz").value(),
            "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
  EXPECT_EQ(fetch_url_text(feeds.base_url() + "/huge").error(), "feed larger than 33554432 bytes");
  // The 200 ms limit lies far below both the 3000 ms delay and the 60 s default; without it the
  // download would succeed with "late".
  EXPECT_FALSE(fetch_url_text(feeds.base_url() + "/slow", 200ms).has_value());
  // The scheme rule has to hold for redirect targets as well as for the first URL, which the next
  // expectation covers.
  EXPECT_FALSE(fetch_url_text(feeds.base_url() + "/to-file").has_value());
  EXPECT_FALSE(fetch_url_text("file:///etc/passwd").has_value());
  EXPECT_EQ(fetch_url_text(feeds.base_url() + "/hop").value(), "CAL");
  auto looped = fetch_url_text(feeds.base_url() + "/loop");
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error(), "more than 10 redirects");
}

TEST(CloudFeedFetchers, CloudCalendarsGoThroughTheService) {
  FakeService service;
  service.require_auth("tok-123", "anon-key");
  const JsonValue series = JsonValue::parse(R"([{"rrule": "FREQ=WEEKLY"}])");
  service.serve_calendars({
      {"google", JsonValue{{"ics", "G-ICS"}, {"series", series}}},
      {"Google", JsonValue{{"ics", "CAP-ICS"}, {"series", series}}},
      {"my cal/é", JsonValue{{"ics", "MINE"}}},
      {"", JsonValue{{"ics", "EMPTY-NAME"}}},
      {"noics", JsonValue{{"series", series}}},
  });
  const CloudClient client = client_of(service);
  FetchedFeeds feeds;
  CalendarFeedFetcher fetcher(&client, feeds);

  EXPECT_EQ(fetcher.fetch("cloud:google").value(), "G-ICS");
  EXPECT_EQ(service.last_request().target, "/ingest-calendar?name=google&accepts=series");
  EXPECT_EQ(service.last_request().method, "GET");
  // The caller receives the ICS text, but the record for "google" keeps only the series and leaves
  // its ics empty.
  EXPECT_EQ(feeds.at("cloud:google"), (FetchedFeed{FetchedFeed::Kind::kSeries, series, {}}));

  EXPECT_EQ(fetcher.fetch("cloud:Google").value(), "CAP-ICS");
  // This calendar also has a series in its reply, yet the capital letter makes it an ordinary name
  // and the series is dropped.
  EXPECT_EQ(feeds.at("cloud:Google"), (FetchedFeed{FetchedFeed::Kind::kIcs, {}, "CAP-ICS"}));

  // Covers the three encodings a name can need here: the space becomes %20, the slash %2F, and é
  // its two UTF-8 bytes, %C3%A9.
  EXPECT_EQ(fetcher.fetch("cloud:my cal/é").value(), "MINE");
  EXPECT_EQ(service.last_request().target,
            "/ingest-calendar?name=my%20cal%2F%C3%A9&accepts=series");
  // An empty name is not rejected by the client; it is sent as an empty query value and the
  // service decides.
  EXPECT_EQ(fetcher.fetch("cloud:").value(), "EMPTY-NAME");
  EXPECT_EQ(service.last_request().target, "/ingest-calendar?name=&accepts=series");

  EXPECT_EQ(fetcher.fetch("cloud:noics").error(), "the reply carried no ics field");
  EXPECT_EQ(fetcher.fetch("cloud:absent").error(), "the service refused (HTTP 404: no calendar)");
  // The sum is zero only if neither failed fetch left an entry.
  EXPECT_EQ(feeds.count("cloud:noics") + feeds.count("cloud:absent"), 0u);

  // google without series: the text, nothing recorded.
  service.serve_calendars({{"google", JsonValue{{"ics", "G2"}}}});
  // A new map is needed because `feeds` already holds an entry for "cloud:google" from the first
  // fetch, which would hide whether this one recorded anything.
  FetchedFeeds fresh;
  EXPECT_EQ(fetch_calendar_feed(&client, fresh, "cloud:google").value(), "G2");
  EXPECT_TRUE(fresh.empty());

  // Plain URLs are downloaded directly and recorded as received.
  FakeService feed_site;
  feed_site.reply("/feed.ics", FakeReply::text("PLAIN\xff"));
  const std::string url = feed_site.base_url() + "/feed.ics";
  EXPECT_EQ(fetch_calendar_feed(&client, fresh, url).value(), "PLAIN\xff");
  EXPECT_EQ(fresh.at(url), (FetchedFeed{FetchedFeed::Kind::kIcs, {}, "PLAIN\xff"}));
}

TEST(CloudFeedFetchers, CloudCalendarWithoutAccount) {
  FetchedFeeds feeds;
  CalendarFeedFetcher fetcher(nullptr, feeds);
  EXPECT_EQ(fetcher.fetch("cloud:google").error(), "no account on this vault");
  EXPECT_TRUE(feeds.empty());
}

TEST(CloudFeedFetchers, EventPagesTryTheProxyThenTheBrowserDownload) {
  FakeService service;
  service.require_auth("tok-123", "anon-key");
  FakeService site;
  site.reply("/events.json", FakeReply::text("DIRECT"));
  // The site has no reply registered for this path, so the text can come only from the proxy.
  const std::string proxied_url = site.base_url() + "/proxied";
  const std::string direct_url = site.base_url() + "/events.json";
  service.serve_events({{proxied_url, "VIA-PROXY"}});
  const CloudClient client = client_of(service);
  EventPageFetcher fetcher(&client);

  EXPECT_EQ(fetcher.fetch(proxied_url).value(), "VIA-PROXY");
  EXPECT_EQ(service.last_request().method, "POST");
  // The space after the colon is part of the expected bytes, so the test also pins how the request
  // body is serialized.
  EXPECT_EQ(service.last_request().body, "{\"url\": \"" + proxied_url + "\"}");
  EXPECT_TRUE(site.requests().empty());

  // The proxy refuses (404): the browser-like download answers.
  EXPECT_EQ(fetcher.fetch(direct_url).value(), "DIRECT");
  EXPECT_EQ(site.last_request().header("user-agent"), std::string(kBrowserUserAgent));
  // The session token belongs to the service and must not travel to the site that hosts the page.
  EXPECT_FALSE(site.last_request().header("authorization"));

  // Both fail: only the direct attempt's error comes back.
  service.reply("/events", FakeReply::json(JsonValue{{"error", "slow down"}}, 429));
  // The proxy answers 429 and the site 404, so the text shows which of the two errors was kept.
  EXPECT_EQ(fetcher.fetch(site.base_url() + "/nothing").error(), "HTTP status 404");

  // A reply without a body field is a proxy failure too.
  service.reply("/events", FakeReply::json(JsonValue{{"page", "x"}}));
  EXPECT_EQ(fetch_via_events_proxy(client, direct_url).error(), "the reply carried no body field");
  EXPECT_EQ(fetcher.fetch(direct_url).value(), "DIRECT");

  // Without a session only the direct download is made.
  EventPageFetcher alone(nullptr);
  // Earlier steps already sent requests to the service, so the count is compared with this value
  // and not with zero.
  const std::size_t before = service.requests().size();
  EXPECT_EQ(alone.fetch(direct_url).value(), "DIRECT");
  EXPECT_EQ(service.requests().size(), before);
}

TEST(CloudFeedFetchers, TheCallersLimitBoundsTheWholeFetch) {
  FakeService service;
  FakeReply slow = FakeReply::json(JsonValue{{"body", "late"}});
  slow.delay = 3000ms;
  service.reply("/events", slow);
  // The page is as slow as the proxy, so no route can answer within 300 ms.
  service.reply("/page", slow);
  const CloudClient client = client_of(service);
  // The proxy uses up the limit; the fallback gets nothing left and fails at once.
  const auto page = fetch_event_page_via_service(&client, service.base_url() + "/page", 300ms);
  ASSERT_FALSE(page);
  // The server may take the proxy's request in after the client gave up on it (a loaded or
  // sanitized run): wait for it before counting.
  for (int i = 0; i < 3000 && service.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
  const auto requests = service.requests();
  // The wait above ends after at most 3000 rounds of 10 ms, about 30 s. A single request, and that
  // to /events, shows that the fallback did not reach the server.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/events");
}

}  // namespace
}  // namespace brisol::cloud
