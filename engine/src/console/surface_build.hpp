// The whole read-model build of one view: the shared inputs read once (planning settings, task
// notes, calendar snapshot, week template), the primary and the optional second scheduling
// context, the ranking and allocation of the day, the preview of a planning window with what it
// moves, every panel, and the revision. Reads the vault; never writes.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commitments/commitments.hpp"
#include "console/surface_model.hpp"
#include "planning/ranking.hpp"
#include "planning/scheduling.hpp"
#include "text/zone_fwd.hpp"

namespace brisol::console {

struct SurfaceRequest {
  std::filesystem::path vault;
  SurfaceView view = SurfaceView::Today;
  Date today;
  std::chrono::system_clock::time_point now;  // the pinned or current instant
  const date::time_zone* zone = nullptr;      // the vault's zone
  std::optional<std::string> seen_at;
  std::optional<commitments::PlanningWindow> window;
  std::optional<std::string> engine_build;  // the compiled-in identifier when none
};

// The surface's canonical JSON text, as surface_document gives it.
std::string build_surface_document(const SurfaceRequest& request);

// The context with the own window of the date's weekday set to (start, end); unchanged when
// start is not before end. Its memo starts empty.
planning::SchedulingContext with_day_window(const planning::SchedulingContext& ctx,
                                            const Date& date, TimeOfDay start, TimeOfDay end);

// The preview context of a planning window for the seven days from `today`: each weekday's
// window entry when set, else the default day window.
planning::SchedulingContext window_context(const planning::SchedulingContext& ctx,
                                           const Date& today,
                                           const commitments::PlanningWindow& window);

// The window of state/plan.json for `today`: the file's start and end when it is dated today and
// they form a window, the day window of today when dated otherwise, else the default window.
planning::TimeWindow current_plan_window(const std::filesystem::path& vault,
                                         const planning::SchedulingContext& ctx, const Date& today);

enum class PartOfDay : std::uint8_t { Morning, Afternoon, Evening };

// Task stem to the part of day of its last allocated slice in today's free blocks.
std::map<std::string, PartOfDay> parts_of_day(const std::vector<planning::Task>& ranked,
                                              const Date& today,
                                              const planning::SchedulingContext& ctx,
                                              const planning::PlanningConfig& planning);

// What `a` changes against `b`: the counts per part, the tasks of `b` missing from `a`, the text.
Moved compare_parts(const std::map<std::string, PartOfDay>& a,
                    const std::map<std::string, PartOfDay>& b);
// "2 items moved to this afternoon; 1 no longer fits today" and the other forms.
std::string moved_text(const MovedCounts& to, std::int64_t dropped);

// "%Y-%m-%dT%H:%M" of an instant in the zone.
std::string now_text(std::chrono::system_clock::time_point now, const date::time_zone* zone);

}  // namespace brisol::console
