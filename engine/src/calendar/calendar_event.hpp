// The busy intervals the calendar pass hands to planning, in the one order every list of them
// keeps: by start, end, title (bytes), then timed before all-day; equal events are one event.
// The record itself belongs to planning, which schedules around it.
#pragma once

#include <vector>

#include "planning/scheduling.hpp"

namespace brisol::calendar {

using CalendarEvent = planning::CalendarEvent;

bool calendar_event_less(const CalendarEvent& a, const CalendarEvent& b);

// Sorts the events in that order and merges duplicates.
void order_calendar_events(std::vector<CalendarEvent>& events);

}  // namespace brisol::calendar
