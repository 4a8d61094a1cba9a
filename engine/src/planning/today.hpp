// The day file state/today.md: the student's plan for the run date, rendered whole from the
// results of ranking and scheduling, the approval counts and the coming-up events. The renderer
// returns the text with "\n" line ends; the rank run writes it with CRLF line ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "planning/ranking.hpp"
#include "planning/scheduling.hpp"
#include "text/civil.hpp"

namespace brisol::planning {

// The approval counts the status line shows (from the settlement report as the events and
// calendar phases left it).
struct ApprovalStatus {
  std::int64_t pending_cards = 0;
  std::int64_t oldest_days = 0;
  std::int64_t calendar_events = 0;
  std::int64_t digest_events = 0;
};

// A relevant event of the events phase as "Coming up" shows it.
struct ComingUpEvent {
  std::string uid;
  std::string title;
  std::optional<std::string> location;
  std::optional<std::string> organizer;
  DateTime start{Date{std::chrono::year{1970}, std::chrono::January, std::chrono::day{1}}, {}};
};

struct TodayInputs {
  Date today;
  DateTime now;  // the run clock in the vault's zone
  std::string_view runner;
  const DayPlan& plan;
  const SchedulingContext& context;
  const vault::PlanningConfig& planning;
  ApprovalStatus approvals;
  // The rendered block of each pending amendment that moves a due date earlier, in report
  // order; each block is a list of lines.
  std::vector<std::vector<std::string>> pending_increases;
  std::vector<ComingUpEvent> events;
};

std::string render_today(const TodayInputs& in);

// "behind" below 0, "tight" up to 1, "steady" up to 4, else "ahead".
std::string_view pace_label(double runway_days);

// The events starting at or after the cut-off (today at now's time of day when now falls on
// today, else today at 00:00), by start then uid, at most 5.
std::vector<ComingUpEvent> coming_up_items(const std::vector<ComingUpEvent>& events,
                                           const Date& today, const std::optional<DateTime>& now);
// The lines of the "Coming up" block (starting with its blank line), or none.
std::vector<std::string> render_coming_up(const std::vector<ComingUpEvent>& events,
                                          const Date& today, const std::optional<DateTime>& now);

// The status line of approvals and events, or nothing when it has nothing to say.
std::optional<std::string> status_line(const ApprovalStatus& approvals);

// "Wed 3/5" from a due date-time; "no due date" without one.
std::string due_text(const std::optional<DateTime>& due);

}  // namespace brisol::planning
