/*
 * Fetches calendar feeds and event pages, straight over HTTP or through the service, and hands
 * failures back as error texts. Both direct downloads share one helper and differ in timeout and
 * User-Agent. The event page route chains the proxy and the direct download under a single time
 * budget. The calendar route is chosen by the URL's prefix and also writes what it fetched into
 * the caller's map, the one piece of shared state changed here.
 */
#include "cloud/feed_fetchers.hpp"

#include <algorithm>

#include "cloud/service_calls.hpp"
#include "cloud/service_error.hpp"
#include "platform/http_client.hpp"
#include "text/canonical_json.hpp"
#include "text/utf8.hpp"

namespace brisol::cloud {

namespace {

constexpr std::string_view kCloudPrefix = "cloud:";

std::chrono::milliseconds bounded(std::chrono::milliseconds own, FetchLimit limit) {
  // The caller's limit can shorten a fetch but not lengthen it. With an own timeout of 60000 ms, a
  // limit of 300 gives 300, 90000 gives 60000 and -5 gives 0.
  return limit ? std::clamp(*limit, std::chrono::milliseconds{0}, own) : own;
}

FetchResult plain_get(std::string_view url, std::chrono::milliseconds timeout,
                      std::string_view user_agent) {
  platform::HttpRequest request;
  request.url = std::string(url);
  if (!user_agent.empty()) request.headers.push_back({"User-Agent", std::string(user_agent)});
  request.timeout = timeout;
  request.max_body = kFeedBodyLimit;
  request.redirects = platform::RedirectRule::kHttpOrHttps;
  request.max_redirects = 10;
  auto reply = platform::http_send(request);
  if (!reply) {
    if (reply.error().kind == platform::HttpError::Kind::kTooLarge) {
      return std::unexpected("feed larger than " + std::to_string(kFeedBodyLimit) + " bytes");
    }
    return std::unexpected(std::move(reply.error().message));
  }
  // An HTTP error still arrives as a completed exchange, so without this check the text of an
  // error page would be returned as the feed.
  if (reply->status >= 400) {
    return std::unexpected("HTTP status " + std::to_string(reply->status));
  }
  return std::move(reply->body);
}

// What is left of a whole fetch's limit after its first part.
FetchLimit left_of(const std::optional<platform::Deadline>& deadline) {
  // No limit stays no limit, so the fallback then runs under its own full timeout.
  if (!deadline) return std::nullopt;
  return deadline->remaining();
}

}  // namespace

FetchResult fetch_url_text(std::string_view url, FetchLimit limit) {
  return plain_get(url, bounded(kFeedTimeout, limit), {});
}

FetchResult fetch_url_as_browser(std::string_view url, FetchLimit limit) {
  return plain_get(url, bounded(kPageTimeout, limit), kBrowserUserAgent);
}

FetchResult fetch_via_events_proxy(const CloudClient& client, std::string_view url,
                                   FetchLimit limit) {
  JsonValue body = JsonValue::object();
  body["url"] = std::string(url);
  auto reply = post_to_service(client, "/events", body, limit);
  if (!reply) return std::unexpected(fmt_service_error(reply.error()));
  auto text = json_get_string(*reply, "body");
  if (!text) return std::unexpected("the reply carried no body field");
  return std::move(*text);
}

FetchResult fetch_event_page_via_service(const CloudClient* client, std::string_view url,
                                         FetchLimit limit) {
  if (client == nullptr) return fetch_url_as_browser(url, limit);
  std::optional<platform::Deadline> deadline;
  // The clock starts before the proxy is called: with a limit of 10 s and a proxy that fails after
  // 4 s, about 6 s are left for the direct download.
  if (limit) deadline = platform::Deadline::after(*limit);
  auto proxied = fetch_via_events_proxy(*client, url, limit);
  if (proxied) return proxied;
  return fetch_url_as_browser(url, left_of(deadline));
}

FetchResult fetch_calendar_feed(const CloudClient* client, FetchedFeeds& feeds,
                                std::string_view url, FetchLimit limit) {
  if (!url.starts_with(kCloudPrefix)) {
    auto text = fetch_url_text(url, limit);
    // Only a success touches the map, so a failed fetch leaves an earlier entry for this URL in
    // place.
    if (text)
      feeds.insert_or_assign(std::string(url), FetchedFeed{FetchedFeed::Kind::kIcs, {}, *text});
    return text;
  }
  const std::string_view name = url.substr(kCloudPrefix.size());
  if (client == nullptr) return std::unexpected("no account on this vault");
  std::string path = "/ingest-calendar?name=";
  for (std::size_t at = 0; at < name.size();) {
    const Utf8Char ch = decode_utf8_at(name, at);
    // A byte that is not UTF-8 is sent as itself, encoded.
    path += ch.valid ? percent_encode_query_char(ch.code)
                     : percent_encode_text(name.substr(at, ch.size));
    at += ch.size;
  }
  path += "&accepts=series";
  auto reply = get_from_service(*client, path, limit);
  if (!reply) return std::unexpected(fmt_service_error(reply.error()));
  auto ics = json_get_string(*reply, "ics");
  if (!ics) return std::unexpected("the reply carried no ics field");
  const auto series = reply->find("series");
  // Presence alone counts, so a `series` that is null is recorded too.
  const bool has_series = series != reply->end();
  // The match is exact and case-sensitive: "Google" is recorded as ICS text even when its reply
  // has a series.
  if (name == "google") {
    if (has_series) {
      feeds.insert_or_assign(std::string(url),
                             FetchedFeed{FetchedFeed::Kind::kSeries, *series, {}});
    }
  } else {
    feeds.insert_or_assign(std::string(url), FetchedFeed{FetchedFeed::Kind::kIcs, {}, *ics});
  }
  return std::move(*ics);
}

}  // namespace brisol::cloud
