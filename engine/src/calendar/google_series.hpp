// The recurring series of the student's Google calendars, from the series reply the product's
// service builds for the feed "cloud:google": which calendars were read and one item per series
// with its recurrence lines and its instances. A calendar with one bad item is not read at all,
// so that a half-read calendar never makes its other series look ended.
#pragma once

#include <string>
#include <vector>

#include "calendar/calendar_series.hpp"
#include "text/json_fwd.hpp"
#include "text/zone_fwd.hpp"

namespace brisol::calendar {

// One CalendarRead per calendar read, in ascending key order; warnings are appended.
std::vector<CalendarRead> read_google_series(const JsonValue& reply, const date::time_zone* zone,
                                             const Date& run_date,
                                             std::vector<std::string>& warnings);

}  // namespace brisol::calendar
