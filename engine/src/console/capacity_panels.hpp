// The capacity panels of the console: the page header (`topline`), the day's verdict in words,
// the meter of must-do work against today's capacity in half-hour blocks, and the gauge of the
// runway and deficit over the recent ranking runs.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "console/delta_panel.hpp"
#include "console/surface_model.hpp"
#include "console/task_rows.hpp"
#include "planning/ranking.hpp"
#include "text/zone_fwd.hpp"

namespace brisol::console {

// "{Mon..Sun} {day} {Jan..Dec}".
std::string topline_date(const Date& today);

Topline build_topline(const Date& today, const planning::DayPlan& plan,
                      const std::optional<RunEnd>& last_run, const date::time_zone* zone,
                      OptText engine_build);

// "One day behind, and today fits.", "Steady, and today doesn't fit.", "Nothing active.", ...
std::string verdict_headline(std::int64_t active, double runway, bool fits);

Verdict build_verdict(const planning::DayPlan& plan);

Meter build_meter(const planning::DayPlan& plan, const TaskNotes& notes);

// The points of the runs ledger's tasks steps from 14 days before `now` on, and the direction. Of
// what it read: a day file it could not read is named in `unread`, when given ("{file}
// unreadable ({reason})").
Gauge build_gauge(const std::filesystem::path& vault, std::chrono::system_clock::time_point now,
                  std::vector<std::string>* unread = nullptr);
// "gaining", "losing", "holding" or "no-history" from the first and last point.
std::string gauge_direction(const std::vector<GaugePoint>& points);

}  // namespace brisol::console
