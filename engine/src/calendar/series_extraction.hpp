// The recurring series of the calendars fetched in a run: each ICS feed body is read under the
// name its configuration gives it, and the series reply of "cloud:google" under the keys of the
// Google calendars it covers. Only the 28 days from the run date are looked at. Nothing is
// written; the series file merges the result.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "calendar/calendar_series.hpp"
#include "cloud/feed_fetchers.hpp"
#include "text/zone_fwd.hpp"

namespace brisol::calendar {

struct SeriesExtraction {
  std::vector<CalendarRead> reads;    // in the order the calendars were read
  std::vector<std::string> warnings;  // in the order they arose
};

// Feeds are visited in URL byte order. An ICS body takes the name of the first configured
// calendar with exactly that ics_url (a body matching none is ignored); a body that is not a
// calendar is warned about and not read. The vault is read only for its calendar configuration.
SeriesExtraction extract_calendar_series(const std::filesystem::path& vault,
                                         const cloud::FetchedFeeds& feeds,
                                         const date::time_zone* zone, const Date& run_date);

}  // namespace brisol::calendar
