// What the rank shell hands the rank run besides the command's fields: the vault's service
// session when it has one, the fetchers through which the calendar and events phases download,
// and the record of calendar fetches that the calendar fetcher fills. Built by the shell per run
// and dropped after it.
#pragma once

#include <memory>

#include "cloud/cloud_session.hpp"
#include "cloud/feed_fetchers.hpp"
#include "runs/run_records.hpp"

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
  // The vault's revision, asked before the run lock was taken (git runs while the process starts
  // up); the run takes its answer when it got the lock without waiting, and asks afresh after a
  // wait. Null: the run asks once it holds the lock.
  std::unique_ptr<runs::RevisionQuestion> revision;
};

}  // namespace brisol::rank
