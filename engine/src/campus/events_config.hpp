// The two vault files that steer the campus-events side of a run: config/events.yaml (event
// sources, windows, caps and targets) and profile/interests.md (the student's interest words).
// Both readers are tolerant: a missing file means the defaults, and every problem becomes a
// warning line for the run's summary while the reader falls back to the default value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace brisol::campus {

inline constexpr std::string_view kDefaultEventsZone = "America/Chicago";

// One entry of `sources`.
struct EventSource {
  std::string name;  // trimmed, non-empty
  std::string type;  // ics, localist, engage or html
  std::string url;   // trimmed, non-empty
  bool enabled = false;
  friend bool operator==(const EventSource&, const EventSource&) = default;
};

struct EventsConfig {
  std::string timezone{kDefaultEventsZone};
  std::int64_t roster_window_days = 90;
  std::int64_t audit_window_days = 14;
  std::int64_t judge_per_run_cap = 150;
  std::int64_t propose_horizon_days = 14;
  std::int64_t urgency_window_days = 7;
  std::int64_t daily_proposal_target = 5;
  std::int64_t daily_proposal_ceiling = 15;
  std::vector<EventSource> sources;  // file order
  bool event_cards = false;
  std::vector<std::string> warnings;  // in the order they arose
};

struct InterestsProfile {
  std::vector<std::string> strong;
  std::vector<std::string> mild;
  std::vector<std::string> never;
  std::vector<std::string> clubs;
  std::vector<std::string> warnings;
};

// {vault}/config/events.yaml with its warnings; never fails.
EventsConfig read_events_config(const std::filesystem::path& vault);

// The word lists in the frontmatter of {vault}/profile/interests.md (the body is not read).
InterestsProfile read_interests(const std::filesystem::path& vault);

}  // namespace brisol::campus
