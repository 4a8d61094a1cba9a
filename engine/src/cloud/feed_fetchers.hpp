// The downloaders behind calendar and event feeds. The passes that read feeds see only
// FeedFetcher: whether a URL is fetched directly, by the service on the engine's behalf, or
// answered from a calendar connected to the account is decided here.
//
// Bodies are returned as received: bytes, not yet decoded. A reader decodes them leniently
// (invalid UTF-8 as U+FFFD, text/utf8.hpp utf8_lossy); the ICS reader does so only after
// unfolding its lines, since some servers fold a line inside a multi-byte character.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud_session.hpp"
#include "text/json_value.hpp"

namespace brisol::cloud {

// The body, or an error text for the caller's warning line.
using FetchResult = std::expected<std::string, std::string>;
// An optional bound on one whole fetch (fallbacks included), from the caller's budget.
using FetchLimit = std::optional<std::chrono::milliseconds>;

inline constexpr std::chrono::milliseconds kFeedTimeout{60000};
inline constexpr std::chrono::milliseconds kPageTimeout{30000};
// Decoded feed and page bodies beyond this many bytes are refused.
inline constexpr std::size_t kFeedBodyLimit = 33554432;
inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Brisol/1.0";

class FeedFetcher {
 public:
  virtual ~FeedFetcher() = default;
  FetchResult fetch(std::string_view url, FetchLimit limit = std::nullopt) {
    return do_fetch(url, limit);
  }

 private:
  virtual FetchResult do_fetch(std::string_view url, FetchLimit limit) = 0;
};

// A successful calendar fetch as the series extraction reads it.
struct FetchedFeed {
  enum class Kind { kSeries, kIcs };
  Kind kind = Kind::kIcs;
  JsonValue series;  // kSeries: the `series` value of the service's reply for "google"
  std::string ics;   // kIcs: the body
  friend bool operator==(const FetchedFeed&, const FetchedFeed&) = default;
};
// By the feed URL exactly as configured ("cloud:" prefix included); a later fetch replaces.
using FetchedFeeds = std::map<std::string, FetchedFeed>;

// Plain GET (60 s, no headers of its own); http and https only, at most 10 redirects, a status
// of 400 or more is an error, bodies over kFeedBodyLimit are refused.
FetchResult fetch_url_text(std::string_view url, FetchLimit limit = std::nullopt);
// The same with 30 s and the browser-like User-Agent.
FetchResult fetch_url_as_browser(std::string_view url, FetchLimit limit = std::nullopt);

// POST /events {url}: the `body` text of the reply, or the ServiceError's text, or "the reply
// carried no body field".
FetchResult fetch_via_events_proxy(const CloudClient& client, std::string_view url,
                                   FetchLimit limit = std::nullopt);
// The service's proxy first when there is a client; on any failure of it (or without a client)
// the browser-like download, whose result alone the caller sees.
FetchResult fetch_event_page_via_service(const CloudClient* client, std::string_view url,
                                         FetchLimit limit = std::nullopt);

// "cloud:{name}" through GET /ingest-calendar (without a client: "no account on this vault");
// any other URL through fetch_url_text. Each success is recorded in `feeds`.
FetchResult fetch_calendar_feed(const CloudClient* client, FetchedFeeds& feeds,
                                std::string_view url, FetchLimit limit = std::nullopt);

// The fetchers as FeedFetchers. The service-aware ones borrow the client (null: no session) and
// the record; both must outlive the fetcher.
class PlainFeedFetcher : public FeedFetcher {
  FetchResult do_fetch(std::string_view url, FetchLimit limit) override {
    return fetch_url_text(url, limit);
  }
};

class BrowserFeedFetcher : public FeedFetcher {
  FetchResult do_fetch(std::string_view url, FetchLimit limit) override {
    return fetch_url_as_browser(url, limit);
  }
};

class CalendarFeedFetcher : public FeedFetcher {
 public:
  CalendarFeedFetcher(const CloudClient* client, FetchedFeeds& feeds)
      : client_(client), feeds_(feeds) {}

 private:
  FetchResult do_fetch(std::string_view url, FetchLimit limit) override {
    return fetch_calendar_feed(client_, feeds_, url, limit);
  }
  const CloudClient* client_;
  FetchedFeeds& feeds_;
};

class EventPageFetcher : public FeedFetcher {
 public:
  explicit EventPageFetcher(const CloudClient* client) : client_(client) {}

 private:
  FetchResult do_fetch(std::string_view url, FetchLimit limit) override {
    return fetch_event_page_via_service(client_, url, limit);
  }
  const CloudClient* client_;
};

}  // namespace brisol::cloud
