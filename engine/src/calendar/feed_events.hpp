// One calendar feed's ICS body read into busy intervals inside a window, with the skip messages
// of the events it could not use. A moved or cancelled occurrence (an override carrying
// RECURRENCE-ID) replaces the occurrence of its series instead of double-booking it; cancelled
// events give no busy time; a recurrence stated in another zone is expanded there, so its
// occurrences keep their wall-clock time in that zone across daylight-saving changes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar_event.hpp"
#include "text/dates.hpp"
#include "text/zone_fwd.hpp"

namespace brisol::calendar {

struct FeedEvents {
  std::vector<CalendarEvent> events;  // ordered, duplicates merged
  std::vector<std::string> skips;     // "skipped (...): {title}", in the order they arose
};

// The events of `body` that overlap [window_start, window_end), as civil times of `zone`.
FeedEvents read_feed_events(std::string_view body, const date::time_zone* zone,
                            const CivilDateTime& window_start, const CivilDateTime& window_end);

}  // namespace brisol::calendar
