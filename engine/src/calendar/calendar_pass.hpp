// The calendar pass of the rank run: downloads the feeds listed in config/ingest.yaml, turns
// their events of the next 28 days into busy intervals in the vault's zone, and keeps
// state/calendar.md as the fallback for a feed that cannot be fetched next time. It never stops
// the run: every problem is a warning line.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "calendar/calendar_event.hpp"
#include "cloud/feed_fetchers.hpp"
#include "text/yaml_value.hpp"

namespace brisol::calendar {

struct CalendarPassResult {
  std::vector<CalendarEvent> events;  // every feed's events in the window, duplicates merged
  std::vector<std::string> warnings;  // in the order they arose
};

// The zone the calendars are read in: `timezone` of config/ingest.yaml when it is a text (the
// pass warns when it names no zone), else America/Chicago.
std::string calendar_zone_name(const YamlValue& ingest);
// Whether the pass warns "config: bad timezone": the file lists calendars and names no zone.
bool calendar_pass_warns_of_zone(const YamlValue& ingest);

// Without a fetcher the feeds are downloaded plainly (fetch_url_text).
CalendarPassResult run_calendar_pass(const std::filesystem::path& vault,
                                     const std::chrono::year_month_day& today,
                                     cloud::FeedFetcher* fetcher = nullptr);

}  // namespace brisol::calendar
