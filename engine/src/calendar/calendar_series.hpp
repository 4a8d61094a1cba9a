// Recurring series found on the student's calendars (weekly classes, labs, shifts, meetings):
// the record the series file keeps for each, the calendars they were read from, and the 28-day
// window from the run date that their instances are taken in.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "calendar/meets.hpp"
#include "calendar/series_helpers.hpp"
#include "text/civil.hpp"

namespace brisol::calendar {

struct CalendarSeries {
  std::string source_uid;  // "ics-series:{uid}" or "gcal-series:{id}"
  std::string calendar;    // the key of the calendar read
  std::string title;
  SeriesRule rule;
  std::optional<Date> until;  // the rule's end
  bool rdate = false;
  bool unsupported = false;
  std::optional<Date> first;
  std::optional<Date> last_seen;
  std::vector<SeriesInstance> instances;  // in the window, ordered, no duplicates
  std::vector<MeetsEntry> meets;
  std::optional<std::string> where;
  std::optional<std::string> event_type;  // Google series only, at most 40 characters
  bool has_master = false;
  friend bool operator==(const CalendarSeries&, const CalendarSeries&) = default;
};

// One calendar that was read, with its series ordered by source_uid (possibly none).
struct CalendarRead {
  std::string name;
  std::vector<CalendarSeries> series;
  friend bool operator==(const CalendarRead&, const CalendarRead&) = default;
};

// source_uid, then calendar (bytes).
bool series_order(const CalendarSeries& a, const CalendarSeries& b);

// The date 28 days later; the date itself when that leaves the calendar range.
Date plus_28_days(const Date& date);

// The civil dates from the run date up to, not including, the horizon 28 days later.
struct SeriesWindow {
  Date first;
  Date horizon;
  static SeriesWindow from(const Date& run_date) { return {run_date, plus_28_days(run_date)}; }
  bool contains(const Date& d) const { return first <= d && d < horizon; }
};

}  // namespace brisol::calendar
