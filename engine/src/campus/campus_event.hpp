// One campus event as the event feeds deliver it and the roster reader reads it back, with the
// order events are listed in (start, then title) and the small date-time steps the feeds and
// the roster take (an hour after a start, a window's far end).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "text/dates.hpp"

namespace brisol::campus {

struct FeedEvent {
  std::string uid;  // "localist:{}", "localist:{}:{}", "engage:{}" or "ics:{}"
  std::string title = "(untitled)";
  std::string source;  // the source's name, or "roster" when read back
  std::string organizer;
  std::string location;
  std::string url;
  std::string description;
  std::vector<std::string> categories;  // topics, tags, themes
  std::vector<std::string> benefits;    // Engage benefit names
  std::vector<std::string> audiences;   // Localist target audiences
  std::string series_uid;               // the whole event's uid; equal to uid for single events
  std::optional<CivilDateTime> start;   // civil, in the events time zone
  std::optional<CivilDateTime> end;
  std::optional<std::chrono::year_month_day> registration_deadline;
  bool registration = false;
  friend bool operator==(const FeedEvent&, const FeedEvent&) = default;
};

// 1970-01-01 00:00, what an absent start or end counts as.
CivilDateTime unix_epoch_civil();

// By start (absent counts as 1970-01-01 00:00), then title by bytes.
bool event_start_title_less(const FeedEvent& a, const FeedEvent& b);

// An hour after `start`, or `start` itself at the very end of the calendar.
CivilDateTime one_hour_after(const CivilDateTime& start);

}  // namespace brisol::campus
