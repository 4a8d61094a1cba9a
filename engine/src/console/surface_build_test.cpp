/*
 * Checks the surface builder's helpers on small hand-made inputs: the wording and counting of
 * moved items, the window read from the plan file, and the contexts built for a changed day or a
 * planning window. The first two tests work on values alone. The plan file test writes into a
 * temporary vault. The window tests start from a context whose weekday entry differs from the
 * default day, so a result shows which source it came from.
 */
#include "console/surface_build.hpp"

#include <gtest/gtest.h>

#include "support/support.hpp"
#include "support/test_dates.hpp"

namespace brisol::console {
namespace {

using planning::SchedulingContext;
using planning::TimeWindow;

// The largest count leads and carries the word "items". With counts 1, 1, 3 the evening comes
// first, and the tied morning and afternoon keep the order of the day.
TEST(SurfaceBuild, MovedTextNamesThePartsByCountAndTheDropped) {
  struct Case {
    MovedCounts to;
    std::int64_t dropped;
    std::string_view text;
  } cases[] = {
      {{0, 1, 0}, 0, "1 item moved to this afternoon"},
      {{0, 2, 0}, 1, "2 items moved to this afternoon; 1 no longer fits today"},
      {{1, 1, 3},
       2,
       "3 items moved to this evening, 1 to this morning, 1 to this afternoon; 2 "
       "no longer fit today"},
      {{0, 0, 0}, 1, "1 item no longer fits today"},
      {{0, 0, 0}, 2, "2 items no longer fit today"},
      {{0, 0, 0}, 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(moved_text(c.to, c.dropped), c.text);
}

TEST(SurfaceBuild, CompareCountsChangedPartsUnderThePreviewAndDroppedTasks) {
  using enum PartOfDay;
  const std::map<std::string, PartOfDay> a = {{"x", Afternoon}, {"y", Afternoon}, {"z", Morning}};
  const std::map<std::string, PartOfDay> b = {
      {"x", Morning}, {"y", Morning}, {"z", Morning}, {"gone", Evening}};
  // x and y are in the afternoon in a but in the morning in b, so they count under a's part; z is
  // unchanged, and "gone", found in b alone, is the one dropped.
  const Moved m = compare_parts(a, b);
  EXPECT_EQ(m.to.morning, 0);
  EXPECT_EQ(m.to.afternoon, 2);
  EXPECT_EQ(m.to.evening, 0);
  EXPECT_EQ(m.dropped, 1);
  EXPECT_EQ(m.text, "2 items moved to this afternoon; 1 no longer fits today");
}

TEST(SurfaceBuild, ThePlanFileWindowOfToday) {
  testing::TempDir vault;
  SchedulingContext ctx;  // 08:00-18:00
  ctx.planning_window[static_cast<std::size_t>(weekday_index(kWed))] =
      TimeWindow{hm(9, 0), hm(17, 0)};
  // Each call replaces the same file, so a case sees its own JSON alone; the check with no file
  // has to come before the first call.
  auto window_for = [&](std::string_view json) {
    testing::write_file(vault / "state/plan.json", json);
    return current_plan_window(vault.path(), ctx, kWed);
  };
  const TimeWindow fallback{hm(8, 0), hm(18, 0)};
  EXPECT_EQ(current_plan_window(vault.path(), ctx, kWed), fallback);  // no file
  EXPECT_EQ(window_for("not json"), fallback);
  EXPECT_EQ(window_for(R"({"start": "10:00", "end": "12:00"})"), fallback);
  // Dated another day: today's own window, so no second context.
  EXPECT_EQ(window_for(R"({"date": "2026-03-03", "start": "10:00", "end": "12:00"})"),
            (TimeWindow{hm(9, 0), hm(17, 0)}));
  EXPECT_EQ(window_for(R"({"date": "2026-03-04", "start": "10:00", "end": "12:00"})"),
            (TimeWindow{hm(10, 0), hm(12, 0)}));
  // Start after end, or a time that does not read: the default window.
  EXPECT_EQ(window_for(R"({"date": "2026-03-04", "start": "12:00", "end": "10:00"})"), fallback);
  EXPECT_EQ(window_for(R"({"date": "2026-03-04", "start": "10", "end": "12:00"})"), fallback);
}

TEST(SurfaceBuild, WindowContextsSetEachWeekdayOrTheDefault) {
  SchedulingContext ctx;
  ctx.day_start = hm(8, 0);
  ctx.day_end = hm(18, 0);
  ctx.planning_window[0] = TimeWindow{hm(6, 0), hm(7, 0)};  // the template's own Monday
  // 12:00 to 09:00 is not a window, so the Monday entry stays and no Wednesday entry appears.
  EXPECT_EQ(with_day_window(ctx, kWed, hm(12, 0), hm(9, 0)).planning_window, ctx.planning_window);
  commitments::PlanningWindow window;
  window.slots[2] = commitments::WindowSlot{hm(13, 0), hm(21, 0)};  // wed
  const SchedulingContext preview = window_context(ctx, kWed, window);
  EXPECT_EQ(preview.planning_window[2], (TimeWindow{hm(13, 0), hm(21, 0)}));
  // Monday is not in the window: the default day, not the template's own Monday.
  EXPECT_EQ(preview.planning_window[0], (TimeWindow{hm(8, 0), hm(18, 0)}));
  EXPECT_EQ(planning::day_window(preview, kWed), (TimeWindow{hm(13, 0), hm(21, 0)}));
}

}  // namespace
}  // namespace brisol::console
