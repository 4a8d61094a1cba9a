// What the rank shell hands the rank run besides the command's fields: the fetchers through which
// the calendar and events phases download, and the record of the service's calendar replies that
// the calendar fetcher fills. Built by the shell per run and dropped after it.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace brisol::rank {

// Downloads one URL: the body text, or an error text.
using FeedFetcher = std::function<std::expected<std::string, std::string>(std::string_view url)>;

// Replies fetched through the service for "cloud:" calendar feeds, by feed URL.
using CalendarReplies = std::map<std::string, std::string>;

struct RankHooks {
  FeedFetcher calendar_fetcher;  // empty: the calendar pass uses its plain default
  FeedFetcher event_fetcher;     // empty: the events phase uses its plain default
  std::shared_ptr<CalendarReplies> calendar_replies = std::make_shared<CalendarReplies>();
};

}  // namespace brisol::rank
