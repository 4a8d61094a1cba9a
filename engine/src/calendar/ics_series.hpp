// The recurring series of one calendar's ICS text: every master event (one with RRULE or RDATE)
// with its exclusions and its moved or cancelled occurrences, cut to the 28-day window. Events
// the student declined, cancelled or marked free are not series; features this reader does not
// handle (several masters, extra rules, ranges of overrides, instances of a day or more...)
// mark the series unsupported instead of guessing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar_series.hpp"
#include "text/zone_fwd.hpp"

namespace brisol::calendar {

// The series of a calendar body (its key `calendar`), ordered by source_uid. Never fails: an
// event or series that does not read is left out.
std::vector<CalendarSeries> read_ics_series(std::string_view body, const std::string& calendar,
                                            const date::time_zone* zone, const Date& run_date);

}  // namespace brisol::calendar
