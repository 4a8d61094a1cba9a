/*
 * Checks the console panels against small plans written by hand. A fixture holds the plan, the
 * context and the other inputs, and a test changes just the parts it needs before building a panel
 * from them. No ranking or allocation runs here, so the slices and the must list are exactly what
 * the test puts in. Today is a fixed Wednesday with ten free hours unless blocks are added, and
 * the weekday names, labels and sums expected below follow from that.
 */
#include "console/work_panels.hpp"

#include <gtest/gtest.h>

#include "support/test_dates.hpp"
#include "support/test_tasks.hpp"

namespace brisol::console {
namespace {

using planning::Allocation;
using planning::DayPlan;

// kWed is Wednesday 4 March 2026.
DateTime wed_at(int hour, int minute) { return DateTime{kWed, hm(hour, minute)}; }

// The panels' inputs over one plan and context, with everything else empty.
struct Fixture {
  // Starts with no tasks and zero must hours; tests fill it directly or through must().
  DayPlan plan;
  SchedulingContext ctx;  // 08:00-18:00, nothing busy: ten free hours a day
  TaskNotes notes;
  planning::PlanningConfig planning;
  std::vector<AmendmentRecord> amendments;
  std::vector<std::string> unreadable;
  Date today = kWed;

  WorkInputs inputs() const {
    // The inputs refer to the members of the fixture and copy nothing, so the fixture must outlive
    // them and a later change to it shows through.
    return WorkInputs{plan, ctx, notes, planning, today, amendments, unreadable};
  }
  // Adds one task the way a real plan would hold it: in the must list, in the ranking, and in the
  // unrounded must hours. The three have to agree, because the panels read rows from one and
  // totals from another. The task is moved last, after its other uses.
  void must(Task t) {
    plan.must_hours += planning::remaining_effort(t);
    plan.split.must_do.push_back(t);
    plan.ranked.push_back(std::move(t));
  }
};

TEST(WorkPanels, BlockOrdinals) {
  // The last three cases show that every index from 3 on gets the same ending, 21 included.
  const std::pair<std::size_t, std::string_view> cases[] = {
      {0, "first"}, {1, "second"}, {2, "third"}, {3, "4th"}, {11, "12th"}, {21, "22th"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(block_ordinal(n), text) << n;
}

TEST(WorkPanels, MustDoGroupsByFirstAppearanceAndSumsRoundedRowHours) {
  Fixture f;
  // Rank order: due Friday, overdue, due Friday again (a long task: earlier start-by), undated.
  f.must(task("fri-small", 2, 0.25));
  // The overdue task stands between two due on Friday, so the test can tell grouping by label from
  // grouping by neighbours, and first appearance from due order.
  f.must(task("late", -2, 0.25));
  // 25h needs three days of ten free hours, so this task starts two days earlier than the short
  // one although both are due on the same day.
  f.must(task("fri-big", 2, 25));
  f.must(task("late-too", -1, 0.25));
  f.must(task("whenever", std::nullopt, 1));
  const MustDo m = build_must_do(f.inputs(), {});
  ASSERT_EQ(m.groups.size(), 3u);
  EXPECT_EQ(m.groups[0].label, "Due Fri");
  EXPECT_EQ(m.groups[1].label, "Overdue");
  EXPECT_EQ(m.groups[2].label, "No due date");
  // Within a group the rows go by start-by date: the long task must start first.
  ASSERT_EQ(m.groups[0].rows.size(), 2u);
  EXPECT_EQ(m.groups[0].rows[0].slug, "fri-big");
  EXPECT_EQ(m.groups[0].rows[1].slug, "fri-small");
  EXPECT_EQ(m.groups[1].count, 2);
  EXPECT_EQ(m.groups[1].rows[0].slug, "late");
  // Two rows showing 0.2 each add up to 0.4; the total rounds the unrounded must hours.
  EXPECT_EQ(m.groups[1].hours, 0.4);
  EXPECT_EQ(m.total_count, 5);
  // The five tasks hold 25 + 3 × 0.25 + 1 = 26.75 hours. Adding the rounded rows instead would
  // give 26.6.
  EXPECT_EQ(m.total_hours, 26.8);  // 26.75: the tie goes to the even tenth
  EXPECT_FALSE(m.empty_text);
}

TEST(WorkPanels, MustDoEmptyTextOnlyWhenNothingAtAllIsAtRisk) {
  Fixture f;
  EXPECT_EQ(build_must_do(f.inputs(), {}).empty_text, "Nothing is at risk today.");
  // A pending amendment counts as something to show, even while the must list is empty.
  const MustDo with_amendment = build_must_do(f.inputs(), {AmendmentRow{.target_title = "Essay"}});
  EXPECT_FALSE(with_amendment.empty_text);
  EXPECT_EQ(with_amendment.amendments.size(), 1u);
  // This build gets no amendment, so the unreadable note alone has to hold the text back.
  f.unreadable = {"broken.md"};
  EXPECT_FALSE(build_must_do(f.inputs(), {}).empty_text);
}

TEST(WorkPanels, ListRowsOfAHorizonAndTheUnreadableNotesOfAll) {
  Fixture f;
  // The tasks go only into the ranking, since the list panel reads nothing from the must list.
  // Their order differs from the expected one, so the sort has work to do.
  f.plan.ranked = {task("later", 9, 1), task("soon", 1, 0.25), task("past", -1, 0.25),
                   task("undated", std::nullopt, 2)};
  f.unreadable = {"broken.md"};
  const ListPanel week = build_list(f.inputs(), "week");
  EXPECT_EQ(week.horizon, "week");
  ASSERT_EQ(week.count, 1);
  EXPECT_EQ(week.rows[0].slug, "soon");
  // The broken note is present in the inputs but must not show outside the all list.
  EXPECT_TRUE(week.unreadable.empty());
  const ListPanel all = build_list(f.inputs(), "all");
  EXPECT_EQ(all.count, 4);
  EXPECT_EQ(all.rows.back().slug, "undated");  // undated rows end the list
  EXPECT_EQ(all.hours, 3.4);                   // 1 + 0.2 + 0.2 + 2
  EXPECT_EQ(all.unreadable, std::vector<std::string>{"tasks/broken.md"});
  EXPECT_FALSE(all.empty_text);

  // An unreadable note alone still keeps "Nothing here." off the all list.
  f.plan.ranked.clear();
  EXPECT_FALSE(build_list(f.inputs(), "all").empty_text);
  // The same broken note is still there; for any other horizon it does not count as content.
  EXPECT_EQ(build_list(f.inputs(), "overdue").empty_text, "Nothing here.");
}

TEST(WorkPanels, RecommendedRowsExplainEachSliceAndTheSpareHours) {
  Fixture f;
  // Choir falls on Thursday and must be left out today; Gym lists Wednesday as its second day.
  f.planning.recurring = {{"Gym", {"mon", "wed"}, 1.25}, {"Choir", {"thu"}, 2}};
  // 4 hours with 25 percent done leave the 3 that both rows show as the task's remainder.
  const Task essay = task("essay", 3, 4, 25);
  // The quiz gives must hours but has no slice, so it lowers the spare hours without adding a row.
  f.must(task("quiz", 0, 1.5));
  // The numbers after the tag are the hours taken, the block index, and the block's hours before
  // and after: 3.5 less 2 is 1.5. Both slices belong to one task, which therefore gets two rows.
  f.plan.allocations = {
      Allocation{essay, "slice", 2, 0, 3.5, 1.5, 2},
      Allocation{essay, "remaining", 1, 11, 2.25, 1.25, 1},
  };
  const Recommended r = build_recommended(f.inputs());
  ASSERT_EQ(r.commitments.size(), 1u);
  EXPECT_EQ(r.commitments[0].name, "Gym");
  EXPECT_EQ(r.commitments[0].hours, 1.2);  // 12.5 tenths go to the even tenth
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[0].row.slug, "essay");
  EXPECT_EQ(r.rows[0].take_hours, 2.0);
  EXPECT_EQ(r.rows[0].of_hours, 3.0);
  EXPECT_EQ(r.rows[0].why,
            "2h in the first free block (had 3.5h; 1.5h left after) — capped by slice");
  EXPECT_EQ(r.rows[1].why,
            "1h in the 12th free block (had 2.25h; 1.25h left after) — capped by remaining");
  EXPECT_EQ(r.spare_hours, 8.5);  // ten free hours less 1.5 must hours
  EXPECT_FALSE(r.empty_text);

  Fixture empty;
  EXPECT_EQ(build_recommended(empty.inputs()).empty_text, "No spare capacity today.");
  empty.must(task("huge", 0, 40));
  // Ten free hours less 40 would be -30; the panel shows zero.
  EXPECT_EQ(build_recommended(empty.inputs()).spare_hours, 0.0);
}

// A Wednesday 08:00-18:00 with a fixed class at 08:00-09:00 and 13:00-14:00, a lab commitment
// at 07:00-09:00, a club meeting 15:00-16:00, a shift wholly before the day window, and calendar
// events: the lab again (the same meeting), a dentist, one timed event tomorrow and all-day ones.
Fixture busy_wednesday() {
  Fixture f;
  // Weekdays count from Monday as 0, so index 2 is Wednesday.
  f.ctx.weekday_blocks[2] = {{hm(8, 0), hm(9, 0)}, {hm(13, 0), hm(14, 0)}};
  // The weekday is the same for all entries, so every commitment falls on the day under test.
  auto entry = [](std::string title, std::string kind, TimeOfDay start, TimeOfDay end) {
    planning::CommitmentEntry e;
    e.weekday = "wed";
    e.start = start;
    e.end = end;
    e.title = std::move(title);
    e.kind = std::move(kind);
    return e;
  };
  // The lab starts before the window and is cut to 08:00-09:00, exactly the first fixed class
  // block above. The shift ends before the window opens and must vanish.
  f.ctx.commitment_entries = {entry("Chem lab", "lab", hm(7, 0), hm(9, 0)),
                              entry("Shift", "work", hm(5, 0), hm(7, 0)),
                              entry("Chess club", "club", hm(15, 0), hm(16, 0))};
  const Date thu = *add_days(kWed, 1);
  // The end date of an all-day event is exclusive. "Ended yesterday" ends on 4 March at 00:00 and
  // so does not cover the 4th, while "Reading day" ends on the 5th and does.
  f.ctx.calendar_events = {
      {"Chem lab (calendar)", wed_at(7, 0), wed_at(9, 0), false},
      {"Dentist", wed_at(12, 0), wed_at(12, 30), false},
      {"Tomorrow", DateTime{thu, hm(10, 0)}, DateTime{thu, hm(11, 0)}, false},
      {"Spring break", DateTime{*add_days(kWed, -2), {}}, DateTime{thu, {}}, true},
      {"Ended yesterday", DateTime{*add_days(kWed, -1), {}}, wed_at(0, 0), true},
      {"Reading day", wed_at(0, 0), DateTime{thu, {}}, true},
  };
  f.planning.recurring = {{"Gym", {"wed"}, 1}};
  return f;
}

TEST(WorkPanels, TheDayShowsClippedCommitmentsEventsOnceAndClassStretches) {
  Fixture f = busy_wednesday();
  // Free: 09:00-12:00, 14:00-15:00, 16:00-18:00 (12:30-13:00 is shorter than 45 minutes).
  f.plan.allocations = {Allocation{task("essay", 3, 3), "block", 1.25, 0, 3, 1.75, 3},
                        Allocation{task("quiz", 1, 2, 50), "remaining", 1, 2, 2, 1, 1.75}};
  // The lab reaches the builder from three sides: as a commitment, as a calendar event and as a
  // fixed class block. Only the first may show.
  const TheDay day = build_the_day(f.inputs());
  struct Row {
    std::string_view start, end, kind, label;
    double hours;
  } expected[] = {
      {"08:00", "09:00", "class", "Chem lab", 1.0},  // 07:00-09:00 clipped to the window
      {"09:00", "12:00", "free", "open", 3.0},       {"12:00", "12:30", "busy", "Dentist", 0.5},
      {"13:00", "14:00", "class", "class", 1.0},     {"14:00", "15:00", "free", "open", 1.0},
      {"15:00", "16:00", "busy", "Chess club", 1.0}, {"16:00", "18:00", "free", "open", 2.0},
  };
  // Stops the test on a different count, because the loop would otherwise read past the end of the
  // expected rows.
  ASSERT_EQ(day.blocks.size(), std::size(expected));
  for (std::size_t i = 0; i < day.blocks.size(); ++i) {
    const DayBlock& b = day.blocks[i];
    EXPECT_EQ(b.start, expected[i].start) << i;
    EXPECT_EQ(b.end, expected[i].end) << i;
    EXPECT_EQ(b.kind, expected[i].kind) << i;
    EXPECT_EQ(b.label, expected[i].label) << i;
    EXPECT_EQ(b.hours, expected[i].hours) << i;
  }
  // Indexes 1, 4 and 6 of the timeline are the free blocks 0, 1 and 2. The slices name blocks 0
  // and 2, so the middle one stays without takes.
  ASSERT_EQ(day.blocks[1].takes.size(), 1u);
  EXPECT_EQ(day.blocks[1].takes[0].title, "Title essay");
  EXPECT_EQ(day.blocks[1].takes[0].hours, 1.25);
  EXPECT_EQ(day.blocks[1].takes[0].of_hours, 3.0);
  EXPECT_TRUE(day.blocks[4].takes.empty());
  ASSERT_EQ(day.blocks[6].takes.size(), 1u);
  // The quiz has 2 hours with 50 percent done, so one hour is left.
  EXPECT_EQ(day.blocks[6].takes[0].of_hours, 1.0);

  EXPECT_EQ(day.all_day, (std::vector<std::string>{"Spring break", "Reading day"}));
  EXPECT_TRUE(day.all_day_uids.empty());
  ASSERT_EQ(day.commitments.size(), 1u);
  EXPECT_EQ(day.commitments_hours, 1.0);
  // The free blocks hold 3 + 1 + 2 hours.
  EXPECT_EQ(day.open_hours, 5.0);  // six free hours less the gym hour
  EXPECT_FALSE(day.empty_text);
}

TEST(WorkPanels, ADayWithoutFreeBlocksStillShowsItsBusyBlocks) {
  Fixture f = busy_wednesday();
  // Fixed class time now fills the whole window, so there is no gap to place work in.
  f.ctx.weekday_blocks[2] = {{hm(8, 0), hm(18, 0)}};
  const TheDay day = build_the_day(f.inputs());
  EXPECT_EQ(day.empty_text, "No free block today.");
  // No free hours less the gym hour would be -1; the figure stops at zero.
  EXPECT_EQ(day.open_hours, 0.0);
  ASSERT_FALSE(day.blocks.empty());
  // The clipped lab and the long class stretch both start at 08:00, ahead of everything else.
  EXPECT_EQ(day.blocks.front().start, "08:00");
  for (const auto& b : day.blocks) EXPECT_NE(b.kind, "free");
}

TEST(WorkPanels, AcceptedWholeDaysStandBesideTheCalendarTitles) {
  // A local type is enough, as the function under test is a template that uses only these four
  // members.
  struct DayRow {
    std::string uid, title;
    Date first, last;
  };
  const Date tue = *add_days(kWed, -1);
  const Date thu = *add_days(kWed, 1);
  // Unlike the end of a calendar event, the last day here is inclusive: the fair ends on Wednesday
  // and still counts today. The retreat starts tomorrow and is skipped.
  const std::vector<DayRow> rows = {{"ics:fair", "Career fair", tue, kWed},
                                    {"ics:later", "Retreat", thu, thu}};
  TheDay day;
  day.all_day = {"Spring break", "Reading day"};
  add_accepted_days(day, kWed, rows);
  EXPECT_EQ(day.all_day, (std::vector<std::string>{"Spring break", "Reading day", "Career fair"}));
  // The two calendar titles get nulls first, so that the uid at each position belongs to the title
  // at the same position.
  EXPECT_EQ(day.all_day_uids, (std::vector<OptText>{std::nullopt, std::nullopt, "ics:fair"}));

  TheDay none;
  none.all_day = {"Spring break"};
  add_accepted_days(none, kWed, std::vector<DayRow>{{"ics:later", "Retreat", thu, thu}});
  // The padding is added only with the first matching row; with none, the uid list stays empty
  // although a title exists.
  EXPECT_TRUE(none.all_day_uids.empty());
}

TEST(WorkPanels, AheadCountsFourteenDaysWithOverdueWorkOnToday) {
  // The first two tasks meet on today: 2 hours overdue plus half of a 1-hour task make 2.5. Days
  // 13 and 14 lie on either side of the end of the range.
  const std::vector<Task> ranked = {
      task("yesterday", -1, 2),
      task("today", 0, 1, 50),
      task("in13", 13, 1),
      task("in14", 14, 5),
      task("undated", std::nullopt, 0.25),
      task("undated2", std::nullopt, 0.25),
  };
  const Ahead a = build_ahead(ranked, kWed);
  ASSERT_EQ(a.buckets.size(), 14u);
  EXPECT_EQ(a.buckets[0].date, "2026-03-04");
  EXPECT_EQ(a.buckets[0].weekday, "Wed");
  EXPECT_EQ(a.buckets[0].hours, 2.5);
  EXPECT_EQ(a.buckets[0].items, 2);
  EXPECT_FALSE(a.buckets[0].weekend);
  EXPECT_TRUE(a.buckets[3].weekend);  // Saturday
  EXPECT_TRUE(a.buckets[4].weekend);
  EXPECT_EQ(a.buckets[13].hours, 1.0);  // the task due in 14 days is not counted
  // The two quarters are added before rounding; rounded first, they would give 0.4.
  EXPECT_EQ(a.undated_hours, 0.5);
  EXPECT_EQ(a.peak.date, "2026-03-04");
  // Of the fourteen days only today and the last one have work.
  EXPECT_EQ(a.clear_days.size(), 12u);
  EXPECT_EQ(a.takeaway,
            "Wed 4 Mar is the wall — 2.5h across 2 items, the heaviest day in a fortnight. 12 "
            "clear days.");
}

TEST(WorkPanels, AheadPeakTieGoesToTheEarlierDay) {
  // The later day comes first in the ranking, so the result shows that the tie is settled by date
  // and not by input order.
  const Ahead a = build_ahead({task("b", 5, 3), task("a", 2, 3)}, kWed);
  EXPECT_EQ(a.peak.date, "2026-03-06");
  EXPECT_EQ(a.peak.items, 1);
  EXPECT_EQ(a.takeaway,
            "Fri 6 Mar is the wall — 3h across 1 item, the heaviest day in a fortnight. 12 clear "
            "days.");
  // Thirteen loaded days leave one clear day.
  std::vector<Task> busy;
  // Days 0 to 12 each get an hour, and the one left over tests the singular wording.
  for (int d = 0; d < 13; ++d) busy.push_back(task("t" + std::to_string(d), d, 1));
  EXPECT_TRUE(build_ahead(busy, kWed).takeaway.ends_with(" 1 clear day."));
}

TEST(WorkPanels, AheadOfNothing) {
  // A task due in 30 days is beyond the range and appears in no figure here; the undated hour is
  // counted apart.
  const Ahead a = build_ahead({task("far", 30, 4), task("undated", std::nullopt, 1)}, kWed);
  EXPECT_EQ(a.takeaway, "Nothing due in the next fortnight.");
  EXPECT_EQ(a.clear_days.size(), 14u);
  // With no hours anywhere the peak stays on the first day, today.
  EXPECT_EQ(a.peak.date, "2026-03-04");
  EXPECT_EQ(a.undated_hours, 1.0);
}

TEST(WorkPanels, NavCountsSplitTheRankedTasksByBucket) {
  Fixture f;
  // This task enters both the must list and the ranking, so it is counted under today and again
  // under overdue.
  f.must(task("past", -3, 1));
  f.plan.ranked.push_back(task("soon", 2, 0.25));
  // Six days ahead is still in the week and seven, on the next line, is already later.
  f.plan.ranked.push_back(task("soon2", 6, 0.25));
  f.plan.ranked.push_back(task("far", 7, 2));
  f.plan.ranked.push_back(task("undated", std::nullopt, 3, 50));
  NavCounts c;
  // Set beforehand, so the last check can show that the fill does not clear the counts it does not
  // own.
  c.decisions.count = 4;
  fill_task_nav_counts(c, f.plan, kWed);
  EXPECT_EQ(c.today.count, 1);
  EXPECT_EQ(c.overdue.count, 1);
  EXPECT_EQ(c.week.count, 2);
  EXPECT_EQ(c.week.hours, 0.5);  // unrounded remaining hours are summed first
  EXPECT_EQ(c.later.count, 1);
  EXPECT_EQ(c.undated.count, 1);
  EXPECT_EQ(c.undated.hours, 1.5);
  EXPECT_EQ(c.all.count, 5);
  // 1 + 0.25 + 0.25 + 2 + 1.5, the undated task being half done.
  EXPECT_EQ(c.all.hours, 5.0);
  EXPECT_EQ(c.decisions.count, 4);  // left alone
}

TEST(WorkPanels, FillingTheViewSetsTheListOnlyOnListViewsAndCopiesTheEmptyTexts) {
  Fixture f;
  Surface s;
  // Today is not a list view, so no list may be made.
  fill_work_panels(s, f.inputs(), SurfaceView::Today, {});
  EXPECT_FALSE(s.list);
  EXPECT_EQ(s.empty.must_do, "Nothing is at risk today.");
  EXPECT_EQ(s.empty.recommended, "No spare capacity today.");
  EXPECT_FALSE(s.empty.the_day);  // a plain day has one free block
  // The same surface is filled again for another view, which now has to add the list.
  fill_work_panels(s, f.inputs(), SurfaceView::Later, {});
  ASSERT_TRUE(s.list);
  EXPECT_EQ(s.list->horizon, "later");
  // The list keeps its empty text in the panel itself.
  EXPECT_EQ(s.list->empty_text, "Nothing here.");
}

}  // namespace
}  // namespace brisol::console
