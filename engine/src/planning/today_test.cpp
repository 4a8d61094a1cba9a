/*
 * Checks the rendered day text for a fixed Wednesday morning, so no result depends on the real
 * clock. Most tests build tasks and a context, run plan_day on them and pass its plan to
 * render_today, which means a change in planning can fail them as well as a change in rendering.
 * Full layouts are compared with stored files after conversion to CRLF, single lines are searched
 * for in the text, and the small helpers are called directly.
 */
#include "planning/today.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/support.hpp"

namespace brisol::planning {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

Date ymd(int y, unsigned m, unsigned d) { return Date{year{y}, month{m}, day{d}}; }
const Date kWed = ymd(2026, 3, 4);
// Built from kWed, which therefore has to be defined above it. At 07:45 this is also the coming-up
// cut-off wherever the plan is for kWed.
const DateTime kNow{kWed, hm(7, 45)};

Task today_task(std::string title, std::optional<DateTime> due, double effort,
                std::int64_t progress = 0) {
  Task t;
  // Copied before the next line moves the title away; in the other order the stem could lose its
  // text.
  t.stem = title;
  t.title = std::move(title);
  t.due = due;
  t.effort_hours = effort;
  t.progress = progress;
  return t;
}

// Expects bare line feeds: text that already had CRLF ends would get a second carriage return.
std::string crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string golden(std::string_view name) {
  return testing::read_file(testing::source_dir() / "engine/src/planning/testdata" / name);
}

// A student's Wednesday: a lab on the calendar, a recurring gym block, one overdue task with a
// conflict, one pinned task, one half-done task and one without a due date.
struct Wednesday {
  SchedulingContext ctx;
  PlanningConfig planning;
  std::vector<Task> active;

  Wednesday() {
    ctx.weekday_blocks[2] = {TimeWindow{hm(9, 0), hm(10, 15)}};
    // On 3/4 the all-day entry shows because 3/3 <= 3/4 < 3/6, the lab shows because it starts
    // that day, and the dentist on 3/5 is left out.
    ctx.calendar_events = {
        {"Spring break planning", {ymd(2026, 3, 3), {}}, {ymd(2026, 3, 6), {}}, true},
        {"CHEM 1411 lab", {kWed, hm(13, 0)}, {kWed, hm(15, 30)}, false},
        {"Dentist", {ymd(2026, 3, 5), hm(9, 0)}, {ymd(2026, 3, 5), hm(10, 0)}, false},
    };
    // Gym names wed and Choir only thu, so one recurring entry matches the day and one does not.
    planning.recurring = {{"Gym", {"mon", "wed", "fri"}, 1.0}, {"Choir", {"thu"}, 2.0}};
    Task overdue = today_task("Lab report 3", DateTime{ymd(2026, 3, 3), hm(23, 59)}, 3.0);
    // The outer spaces are deliberate input for the trimming in render_active.
    overdue.conflicts_with = "  CHEM 1411 lab ";
    Task pinned = today_task("Email advisor", std::nullopt, 0.5);
    pinned.rank_override = 1;
    Task half = today_task("Calc problem set 6", DateTime{ymd(2026, 3, 9), hm(9, 30)}, 3.0, 50);
    Task essay = today_task("History essay draft", DateTime{ymd(2026, 3, 16), hm(23, 59)}, 6.0);
    Task undated = today_task("Read ch. 7", std::nullopt, 2.0);
    active = {overdue, pinned, half, essay, undated};
  }
};

TEST(Today, ActiveDayMatchesTheGoldenFileByteForByte) {
  Wednesday w;
  DayPlan plan = plan_day(w.active, kWed, w.ctx, w.planning);
  // The inputs hold references to the plan, context and config, so those objects have to outlive
  // them.
  TodayInputs in{
      .today = kWed,
      .now = kNow,
      .runner = "local",
      .plan = plan,
      .context = w.ctx,
      .planning = w.planning,
      .approvals = {.pending_cards = 3, .oldest_days = 2, .calendar_events = 1, .digest_events = 4},
      .pending_increases = {{"- \u26a0 **PENDING AMENDMENT** (1d unactioned)",
                             "  - Calc problem set 6", "  - \u2192 `approvals/amend-calc.md`"}},
      .events = {
          {"u2", "Career fair", "Union ballroom", "Career Center", {ymd(2026, 3, 5), hm(10, 0)}},
          {"u1", "Poetry night", std::nullopt, std::nullopt, {kWed, hm(19, 0)}},
          {"u0", "Breakfast talk", "Hall", std::nullopt, {kWed, hm(7, 0)}}}};
  // The events are given out of order: the 07:00 talk falls before the 07:45 cut-off and is
  // dropped, then Poetry night on 3/4 comes before Career fair on 3/5. One has no tags and the
  // other has both.
  std::string text = render_today(in);
  EXPECT_EQ(crlf(text), golden("today_active.md")) << text;
}

TEST(Today, IdleDayIsTheShortLayout) {
  SchedulingContext ctx;
  PlanningConfig planning;
  DayPlan plan = plan_day({}, kWed, ctx, planning);
  TodayInputs in{.today = kWed,
                 .now = kNow,
                 .runner = "manual",
                 .plan = plan,
                 .context = ctx,
                 .planning = planning};
  // The two blank lines after "Nothing active." are part of the layout, one from each side of the
  // absent coming-up block.
  EXPECT_EQ(render_today(in),
            "# Today \u2014 Wednesday, March 4\n\nNothing active.\n\n\nCapacity today: 10h\n\n"
            "*Generated 2026-03-04 07:45 by manual*\n");

  // The same plan is rendered again with the optional parts filled in, so the idle layout gains a
  // status line, a Must do section and a coming-up entry whose only tag is the organizer.
  in.approvals.calendar_events = 2;
  in.pending_increases = {{"- block"}};
  in.events = {{"e", "Talk", std::nullopt, "Club", {ymd(2026, 3, 5), hm(18, 0)}}};
  EXPECT_EQ(crlf(render_today(in)), golden("today_idle.md"));
}

TEST(Today, MustDoWarningAndAllocationForms) {
  SchedulingContext ctx;
  ctx.day_end = hm(12, 0);  // 4 hours
  PlanningConfig planning;
  std::vector<Task> tasks = {today_task("A", DateTime{ymd(2026, 3, 3), hm(23, 59)}, 3.0),
                             today_task("B", DateTime{kWed, hm(23, 59)}, 2.0)};
  tasks[0].slice_hours = tasks[1].slice_hours = 9.0;
  DayPlan plan = plan_day(tasks, kWed, ctx, planning);
  TodayInputs in{.today = kWed,
                 .now = kNow,
                 .runner = "cloud",
                 .plan = plan,
                 .context = ctx,
                 .planning = planning};
  std::string text = render_today(in);
  EXPECT_NE(text.find("**Runway: "), std::string::npos);
  // The header takes the plan's ready-made capacity text ("4h"), while the warning below formats
  // the number itself ("4.0h").
  EXPECT_NE(text.find(" \u00b7 Capacity today: 4h \u00b7 2 active\n"), std::string::npos);
  // The tasks leave 3.0 + 2.0 = 5.0 hours against a capacity of 4.0, which triggers the warning.
  EXPECT_NE(text.find("- \u26a0 Must-do work (5.0h) exceeds today's capacity (4.0h). Something has "
                      "to give \u2014 decide what, deliberately.\n"),
            std::string::npos);
  EXPECT_EQ(text.find("Nothing is at risk"), std::string::npos);
  EXPECT_NE(text.find("- No spare capacity today.\n"), std::string::npos);
}

TEST(Today, AllocationLineShowsWhatIsLeftOnlyBeyondHalfACent) {
  SchedulingContext ctx;
  PlanningConfig planning;
  // The budget limits each plan here to 2.0 hours, so only the task's effort decides which form
  // the line takes.
  planning.daily_effort_budget = 2.0;
  Task exact = today_task("Exact", DateTime{ymd(2026, 3, 20), hm(23, 59)}, 2.004);
  DayPlan plan = plan_day({exact}, kWed, ctx, planning);
  ASSERT_EQ(plan.allocations.size(), 1u);
  TodayInputs in{.today = kWed,
                 .now = kNow,
                 .runner = "m",
                 .plan = plan,
                 .context = ctx,
                 .planning = planning};
  EXPECT_NE(render_today(in).find("- [ ] **Exact** \u2014 2.0h\n"), std::string::npos);

  Task more = today_task("More", DateTime{ymd(2026, 3, 20), hm(23, 59)}, 5.0);
  // A second plan and second inputs are needed because the first inputs stay bound to the first
  // plan.
  DayPlan plan2 = plan_day({more}, kWed, ctx, planning);
  TodayInputs in2{.today = kWed,
                  .now = kNow,
                  .runner = "m",
                  .plan = plan2,
                  .context = ctx,
                  .planning = planning};
  EXPECT_NE(render_today(in2).find("- [ ] **More** \u2014 2.0h (of 5.0h left)\n"),
            std::string::npos);
}

// Covers both sides of zero and the inclusive upper bounds 1 and 4.
TEST(Today, PaceLabels) {
  EXPECT_EQ(pace_label(-0.5), "behind");
  EXPECT_EQ(pace_label(0), "tight");
  EXPECT_EQ(pace_label(1), "tight");
  EXPECT_EQ(pace_label(2.6), "steady");
  EXPECT_EQ(pace_label(4), "steady");
  EXPECT_EQ(pace_label(999), "ahead");
}

TEST(Today, ComingUpCutOffFollowsNowOnlyOnToday) {
  std::vector<ComingUpEvent> events;
  // E0 to E5 start hourly from 08:00 to 13:00 while their uids run down from u5 to u0, so ordering
  // by uid alone would reverse them.
  for (int i = 0; i < 6; ++i) {
    events.push_back({fmt::format("u{}", 5 - i),
                      fmt::format("E{}", i),
                      std::nullopt,
                      std::nullopt,
                      {ymd(2026, 3, 5), hm(8 + i, 0)}});
  }
  events.push_back(
      {"a", "Early tomorrow", std::nullopt, std::nullopt, {ymd(2026, 3, 5), hm(6, 0)}});
  // Shares its 06:00 start with the event before it, so uid "a" has to put that one first.
  events.push_back({"b", "Same time", std::nullopt, std::nullopt, {ymd(2026, 3, 5), hm(6, 0)}});
  // Run on Wednesday evening with --today set to Thursday: the cut-off is Thursday 00:00.
  const DateTime wed_evening{kWed, hm(22, 0)};
  auto items = coming_up_items(events, ymd(2026, 3, 5), wed_evening);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].title, "Early tomorrow");
  EXPECT_EQ(items[1].title, "Same time");
  // Of the eight events, the two at 06:00 lead and E0, E1 and E2 fill the five places.
  EXPECT_EQ(items[4].title, "E2");
  // On Thursday at 09:30 the earlier ones are gone.
  auto later = coming_up_items(events, ymd(2026, 3, 5), DateTime{ymd(2026, 3, 5), hm(9, 30)});
  // The 09:30 cut-off leaves the events at 10:00, 11:00, 12:00 and 13:00, which are E2 to E5.
  ASSERT_EQ(later.size(), 4u);
  EXPECT_EQ(later[0].title, "E2");
  EXPECT_TRUE(render_coming_up({}, kWed, std::nullopt).empty());
}

TEST(Today, StatusLineForms) {
  // All counts at zero give an empty optional rather than an empty string, which lets the layouts
  // skip the line together with its blank.
  EXPECT_FALSE(status_line({}));
  EXPECT_EQ(status_line({.pending_cards = 2, .oldest_days = 5}),
            "**Approvals: 2 pending** (oldest 5d)");
  EXPECT_EQ(status_line({.calendar_events = 1}),
            "**Approvals: 1 approved** awaiting calendar pass");
  EXPECT_EQ(status_line({.digest_events = 3}), "**Events: 3 in today's digest**");
}

}  // namespace
}  // namespace brisol::planning
