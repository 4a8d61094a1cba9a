// What the rank shell hands the rank run besides the command's fields: the vault's service
// session when it has one, the fetchers through which the calendar and events phases download,
// and the record of calendar fetches that the calendar fetcher fills. Built by the shell per run
// and dropped after it.
#pragma once

#include <memory>

#include "cloud/cloud_session.hpp"
#include "cloud/feed_fetchers.hpp"

namespace brisol::rank {

using cloud::FeedFetcher;
using cloud::FetchedFeeds;

struct RankHooks {
  // The session, or null without an account or session; the fetchers borrow it.
  std::unique_ptr<cloud::CloudClient> client;
  // Successful calendar fetches by feed URL; the series extraction reads a copy after the
  // calendar pass.
  std::unique_ptr<FetchedFeeds> fetched_feeds = std::make_unique<FetchedFeeds>();
  // Declared after what they borrow, so they are dropped first.
  std::unique_ptr<FeedFetcher> calendar_fetcher;  // null: the calendar pass uses its plain default
  std::unique_ptr<FeedFetcher> event_fetcher;     // null: the events phase uses its plain default
};

}  // namespace brisol::rank
