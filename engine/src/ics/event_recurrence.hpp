// The occurrences of a recurring event as the readers of calendar feeds need them: the event's
// rule expanded in the zone its DTSTART is stated in, so that a weekly 09:00 in New York stays
// 09:00 there across daylight-saving changes, then each occurrence given in the feed zone.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "ics/content_lines.hpp"
#include "ics/rrule.hpp"
#include "text/dates.hpp"
#include "text/zone_fwd.hpp"

namespace brisol::ics {

// `start` is the DTSTART already read in the feed zone (00:00 of the date for an all-day one).
// An all-day or floating start expands in the feed zone as it is; a TZID or UTC start expands
// in that zone from its wall-clock time as written (a start in a daylight-saving gap moves only
// its own occurrence), and an occurrence that cannot be converted is left out. The error is
// expand_rrule's.
std::expected<std::vector<CivilDateTime>, std::string> expand_in_start_zone(
    const IcsProperty& dtstart, const CivilDateTime& start, bool all_day, const RruleParts& parts,
    const date::time_zone* feed_zone);

}  // namespace brisol::ics
