// The campus event feeds of a run: every enabled source of config/events.yaml (Localist and
// Engage calendars paged through their JSON APIs, plain ICS feeds) downloaded within a time
// budget per feed and per run, turned into FeedEvents, duplicates dropped, sorted by start and
// title, with warning lines for the run's summary.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "campus/campus_event.hpp"
#include "campus/event_feed_pages.hpp"
#include "cloud/feed_fetchers.hpp"

namespace brisol::campus {

struct EventFeedsResult {
  std::vector<FeedEvent> events;
  // The warnings of read_events_config first, then the feeds' own, each naming its source.
  std::vector<std::string> warnings;
};

// Fetches through `fetcher` (null: the browser-like download). `now` gives Engage's lower bound;
// the budget's clock bounds every request.
EventFeedsResult fetch_event_feeds(const std::filesystem::path& vault, cloud::FeedFetcher* fetcher,
                                   std::chrono::system_clock::time_point now,
                                   const EventFeedBudget& budget);

}  // namespace brisol::campus
