/*
 * Checks the panel builders on small hand-made plans, and the gauge on ledger files written into a
 * temporary vault. The plan helper keeps the must-do total equal to the sum of its tasks and ranks
 * one extra task, so the active count is one more than the must-do count. Many inputs sit on a
 * boundary, such as an exact tie in rounding, hours equal to capacity or a change of exactly half
 * an hour, because that is where a small edit to the builders would show.
 */
#include "console/capacity_panels.hpp"

#include <date/tz.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/support.hpp"
#include "support/test_dates.hpp"
#include "text/dates.hpp"
#include "text/yaml_reader.hpp"

namespace brisol::console {
namespace {

using planning::DayPlan;

// The title is derived from the stem, so a test can tell from "T m1" which task was picked.
Task capacity_task(std::string stem, double effort) {
  Task t;
  t.stem = stem;
  t.title = "T " + stem;
  t.effort_hours = effort;
  return t;
}

// A plan whose must list holds tasks of the given remaining hours, against `capacity`.
DayPlan plan_of(std::vector<double> must, double capacity, double runway = 2) {
  // Stems are numbered in list order, m0, m1 and so on, which lets a test attach a note to a
  // chosen task.
  DayPlan p;
  int i = 0;
  for (double h : must) {
    p.split.must_do.push_back(capacity_task(fmt::format("m{}", i++), h));
    p.must_hours += h;
  }
  p.ranked = p.split.must_do;
  // Keeps the active count at 1 even for an empty must list, so the headline does not become
  // "Nothing active." by accident.
  p.ranked.push_back(capacity_task("other", 1));
  p.capacity.capacity_hours = capacity;
  p.capacity.text = fmt::format("Capacity today: {}h", capacity);
  p.runway = runway;
  return p;
}

TEST(CapacityPanels, MeterBlocksSpillAndCap) {
  // 4.25h needs 9 blocks and 4h offers 8, so one spills. The 0.25h left over is an exact tie,
  // which round1 takes to 0.2 and not 0.3.
  const Meter m = build_meter(plan_of({4.25}, 4), {});
  EXPECT_EQ(m.block_minutes, 30);
  EXPECT_EQ(m.fit_blocks, 8);
  EXPECT_EQ(m.spill_blocks, 1);
  EXPECT_EQ(m.capped, 0);
  EXPECT_EQ(m.spill_hours, 0.2);
  EXPECT_EQ(m.capacity_text, "Capacity today: 4h");

  // 70h is 140 blocks, less 8 that fit is 132: 120 are drawn and 12 capped.
  const Meter big = build_meter(plan_of({70}, 4), {});
  EXPECT_EQ(big.spill_blocks, 120);
  EXPECT_EQ(big.capped, 12);

  // Far beyond 64 bits once doubled, so the block count saturates; only the sign of `capped` is
  // checked, not its exact value.
  const Meter huge = build_meter(plan_of({1e300}, 4), {});
  EXPECT_EQ(huge.spill_blocks, 120);
  EXPECT_GT(huge.capped, 0);
  const Meter none = build_meter(plan_of({}, 4), {});
  EXPECT_EQ(none.spill_blocks, 0);
  EXPECT_EQ(none.spill_hours, 0.0);
}

TEST(CapacityPanels, SpillItemsLeaveRoomForALaterSmallerTask) {
  TaskNotes notes;
  // Only the task expected to spill has a note, so the id below proves the lookup goes by that
  // task's stem.
  notes.insert_or_assign("m1",
                         planning::task_note_facts(*parse_yaml_document("id: task_0000000001")));
  // The 3h task leaves 1.5h, the 2h one does not fit, and the 1h one still does, so exactly one
  // item spills.
  const Meter m = build_meter(plan_of({3, 2, 1}, 4.5), notes);
  ASSERT_EQ(m.spill_items.size(), 1u);
  EXPECT_EQ(m.spill_items[0].id, "task_0000000001");
  EXPECT_EQ(m.spill_items[0].title, "T m1");
  EXPECT_EQ(m.spill_items[0].hours, 2.0);
}

TEST(CapacityPanels, VerdictHeadlineLedeAndOverflow) {
  // 4.25 must appear as 4.2 in the text and in the number alike, and a whole capacity prints
  // without a decimal.
  const Verdict over = build_verdict(plan_of({4.25}, 4));
  EXPECT_EQ(over.lede, "4.2h of must-do work against 4h of capacity.");
  EXPECT_EQ(over.overflow_sentence,
            "⚠ Must-do work (4.2h) exceeds today's capacity (4h). Something has to give — "
            "decide what, deliberately.");
  EXPECT_EQ(over.must_hours, 4.2);
  EXPECT_EQ(over.headline, "Steady, and today doesn't fit.");

  // Work equal to capacity still fits.
  const Verdict fits = build_verdict(plan_of({4}, 4, 2));
  EXPECT_EQ(fits.headline, "Steady, and today fits.");
  EXPECT_FALSE(fits.overflow_sentence);

  // The rows all pass fits = true; the "doesn't fit" ending is covered by `over` above. The first
  // row has a runway that would read "Ahead", which shows that an empty list is tested first.
  struct Case {
    std::int64_t active;
    double runway;
    std::string_view headline;
  } cases[] = {
      {0, 999, "Nothing active."},
      {3, -1, "One day behind, and today fits."},
      {3, -3, "3 days behind, and today fits."},
      {3, 0.5, "Tight, and today fits."},
      {3, 999, "Ahead, and today fits."},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict_headline(c.active, c.runway, true), c.headline);
}

TEST(CapacityPanels, ToplineDateRunwayAndLastRun) {
  EXPECT_EQ(topline_date(ymd(2025, 2, 3)), "Mon 3 Feb");
  EXPECT_EQ(topline_date(ymd(2026, 9, 20)), "Sun 20 Sep");
  // No must-do tasks, so the active count of 1 below comes from the extra ranked task.
  DayPlan plan = plan_of({}, 4, 2.5);
  const Topline t = build_topline(kWed, plan, RunEnd{"2026-03-04T13:05:00.000Z", "local"},
                                  find_time_zone("America/New_York"), "abc1234");
  EXPECT_EQ(t.runway_days, 3.0);  // half away from zero
  EXPECT_EQ(t.status_word, "steady");
  EXPECT_EQ(t.active, 1);
  // New York is five hours behind UTC on this date, before summer time starts, so 13:05 becomes
  // 08:05.
  EXPECT_EQ(t.generated_at, "2026-03-04 08:05");
  EXPECT_EQ(t.generated_by, "local");
  EXPECT_EQ(t.engine_build, "abc1234");
  // A null zone is acceptable here because there is no last run to convert.
  const Topline none = build_topline(kWed, plan, std::nullopt, nullptr, std::nullopt);
  EXPECT_FALSE(none.generated_at || none.generated_by || none.engine_build);
}

TEST(CapacityPanels, GaugeDirection) {
  // must_count is fixed at 0, as the direction does not depend on it.
  auto pt = [](std::int64_t runway, double deficit) {
    return GaugePoint{"2026-03-04", runway, deficit, 0};
  };
  EXPECT_EQ(gauge_direction({}), "no-history");
  EXPECT_EQ(gauge_direction({pt(3, 0)}), "no-history");
  EXPECT_EQ(gauge_direction({pt(2, 1), pt(3, 1)}), "gaining");
  EXPECT_EQ(gauge_direction({pt(3, 1), pt(2, 1)}), "losing");
  // In tenths this is 8 - 3 = 5, which is not above the threshold; the next line checks the same
  // change in the other direction.
  EXPECT_EQ(gauge_direction({pt(2, 0.8), pt(2, 0.3)}), "holding");  // fell by exactly 0.5
  EXPECT_EQ(gauge_direction({pt(2, 0.3), pt(2, 0.8)}), "holding");
  // 9 - 3 = 6 tenths passes the threshold, and the middle point would change the result if it were
  // counted.
  EXPECT_EQ(gauge_direction({pt(2, 0.9), pt(9, 9), pt(2, 0.3)}), "gaining");  // first and last
}

TEST(CapacityPanels, GaugeReadsTheTasksStepsOfTheLastFourteenDays) {
  testing::TempDir vault;
  auto step = [](std::string_view ts, std::string_view counts) {
    return fmt::format(R"({{"ts": "{}", "phase": "step", "name": "tasks", "counts": {}}})", ts,
                       counts);
  };
  const std::string good = R"({"runway_days": 2, "deficit_hours_x10": 15, "must_count": 3})";
  // This record is well formed and lies one day before the window, so only its date can exclude
  // it.
  testing::write_file(vault / "state/runs/2026-02-18.jsonl",
                      step("2026-02-18T23:00:00.000Z", good) + "\n");
  // Four records, one point: the second has a float runway, the third lacks two counts and the
  // fourth is a step with another name.
  testing::write_file(
      vault / "state/runs/2026-02-19.jsonl",
      step("2026-02-19T10:00:00.000Z", good) + "\n" +
          step("2026-02-19T11:00:00.000Z",
               R"({"runway_days": 2.0, "deficit_hours_x10": 15, "must_count": 3})") +
          "\n" + step("2026-02-19T12:00:00.000Z", R"({"runway_days": 2})") + "\n" +
          R"({"ts": "2026-02-19T13:00:00.000Z", "phase": "step", "name": "events", "counts": {"runway_days": 1, "deficit_hours_x10": 0, "must_count": 0}})"
          "\n");
  // A step whose texts are written with escapes is still a step; a run's end record, whose
  // steps sit inside it, is not one.
  testing::write_file(
      vault / "state/runs/2026-03-04.jsonl",
      R"({"ts": "2026-03-04T05:00:00.000Z", "ph\u0061se": "st\u0065p", "name": "tasks", "counts": {"runway_days": 3, "deficit_hours_x10": 5, "must_count": 2}})"
      "\n"
      R"({"ts": "2026-03-04T05:30:00.000Z", "phase": "end", "steps": [{"name": "tasks", "counts": {"runway_days": 9, "deficit_hours_x10": 0, "must_count": 0}}]})"
      "\n" +
          step("2026-03-04T06:00:00.000Z",
               R"({"runway_days": 4, "deficit_hours_x10": 0, "must_count": 1})") +
          "\n" + "not json\n");
  // 14 days before 2026-03-05T01:00Z is 2026-02-19.
  const auto now = date::sys_days{date::year{2026} / 3 / 5} + std::chrono::hours{1};
  const Gauge g = build_gauge(vault.path(), now);
  // One point from 19 February and two from 4 March; the line that is not JSON adds none and does
  // not stop the read.
  ASSERT_EQ(g.points.size(), 3u);
  EXPECT_EQ(g.points[0].date, "2026-02-19");
  EXPECT_EQ(g.points[0].deficit_hours, 1.5);
  EXPECT_EQ(g.points[0].must_count, 3);
  EXPECT_EQ(g.points[1].runway_days, 3);
  EXPECT_EQ(g.points[1].must_count, 2);
  EXPECT_EQ(g.points[2].runway_days, 4);
  // From runway 2 and deficit 1.5 to runway 4 and deficit 0: 20 + 15 = 35 tenths.
  EXPECT_EQ(g.direction, "gaining");
  // A vault that does not exist gives an empty gauge, not an error.
  EXPECT_EQ(build_gauge(vault.path() / "missing", now).direction, "no-history");
}

}  // namespace
}  // namespace brisol::console
