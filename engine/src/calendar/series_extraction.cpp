/*
 * Walks the fetched feeds and collects their series and warnings in one SeriesExtraction. A series
 * reply goes to read_google_series, which names its own calendars; an ICS body needs a configured
 * name first and then goes to read_ics_series.
 */
#include "calendar/series_extraction.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>

#include "calendar/google_series.hpp"
#include "calendar/ics_series.hpp"
#include "text/text_forms.hpp"
#include "vault/config.hpp"

namespace brisol::calendar {

SeriesExtraction extract_calendar_series(const std::filesystem::path& vault,
                                         const cloud::FetchedFeeds& feeds,
                                         const date::time_zone* zone, const Date& run_date) {
  const std::vector<vault::CalendarConfig> configs = vault::read_calendar_configs(vault);
  SeriesExtraction out;
  for (const auto& [url, feed] : feeds) {
    if (feed.kind == cloud::FetchedFeed::Kind::kSeries) {
      // One reply can yield several reads or none. The shared warnings list keeps its messages in
      // sequence with those added below.
      auto reads = read_google_series(feed.series, zone, run_date, out.warnings);
      std::move(reads.begin(), reads.end(), std::back_inserter(out.reads));
      continue;
    }
    const auto config =
        std::find_if(configs.begin(), configs.end(),
                     [&, &url = url](const vault::CalendarConfig& c) { return c.ics_url == url; });
    if (config == configs.end()) continue;
    // The search is on an upper-cased copy, so "begin:vcalendar" passes too; the reader still gets
    // the body unchanged.
    if (ascii_upper(feed.ics).find("BEGIN:VCALENDAR") == std::string::npos) {
      out.warnings.push_back(fmt::format("series: {} is not a calendar; not read", config->name));
      continue;
    }
    out.reads.push_back(
        CalendarRead{config->name, read_ics_series(feed.ics, config->name, zone, run_date)});
  }
  return out;
}

}  // namespace brisol::calendar
