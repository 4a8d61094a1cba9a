/*
 * Checks how one task becomes a display row: its dates, hours, urgency, labels, badges and the
 * sentence explaining its start date. Tests build a task due some days from a fixed Wednesday, add
 * frontmatter or amendment records where the case needs them, and pass it through the row builder
 * on a plain context of ten free hours a day. Later tests run whole lists through the horizon
 * filter, the sort by start date and the hour totals. The expected dates and day counts depend on
 * that fixed day and on those ten hours, so a change to either moves many of them.
 */
#include "console/task_rows.hpp"

#include <gtest/gtest.h>

#include "support/support.hpp"
#include "support/test_dates.hpp"
#include "support/test_tasks.hpp"
#include "text/yaml_reader.hpp"

namespace brisol::console {
namespace {

// A plain context: 08:00-18:00 every day, nothing busy, so every day has 10 free hours.
const SchedulingContext kCtx;

// A text that does not parse fails the test but does not stop it: the empty mapping stands in, so
// the caller still gets a value to read.
YamlValue row_yaml(std::string_view text) {
  auto doc = parse_yaml_document(text);
  EXPECT_TRUE(doc.has_value()) << text;
  return doc.value_or(YamlValue::mapping());
}

// The notes of one active task, its frontmatter given.
TaskNotes notes_of(std::string stem, const YamlValue& frontmatter) {
  TaskNotes notes;
  notes.insert_or_assign(std::move(stem), planning::task_note_facts(frontmatter));
  return notes;
}

// With the defaults a task has neither note nor amendment, so its id falls back to the stem and no
// badge can appear.
SurfaceRow row_of(const Task& t, const TaskNotes& notes = {},
                  const std::vector<AmendmentRecord>& amendments = {}) {
  return build_task_row(kCtx, t, notes, kWed, amendments);
}

// A note given by its path is read when a row first asks for it, then kept: the page reads only
// the notes of the rows it shows.
TEST(TaskRows, NotesGivenByPathAreReadWhenFirstAskedFor) {
  testing::TempDir dir;
  const std::filesystem::path essay = dir / "tasks/essay.md";
  testing::write_file(essay, "---\nid: task_aaaaaaaaaa\n---\n");
  TaskNotes notes;
  // The map takes either ready facts, as here, or a path to read later, as in the next two
  // entries.
  notes.insert_or_assign("given", planning::task_note_facts(row_yaml("{id: task_bbbbbbbbbb}")));
  notes.insert_or_assign("essay", essay);
  // Nothing is ever written at this path, so the read must fail when a row asks for the note.
  notes.insert_or_assign("gone", dir / "tasks/gone.md");
  testing::write_file(essay, "---\nid: task_cccccccccc\n---\n");  // before any row asked
  EXPECT_EQ(task_row_id(notes, "essay"), "task_cccccccccc");
  testing::write_file(essay, "---\nid: task_dddddddddd\n---\n");  // after: the first read holds
  EXPECT_EQ(task_row_id(notes, "essay"), "task_cccccccccc");
  EXPECT_EQ(task_row_id(notes, "given"), "task_bbbbbbbbbb");
  EXPECT_EQ(task_row_id(notes, "gone"), "gone");  // no longer reads: no id
  // A stored stem whose file cannot be read still yields facts, with default values; a null
  // pointer is only for a stem that was not stored. The pointer is asserted before the next line
  // follows it.
  ASSERT_NE(notes.find("gone"), nullptr);
  EXPECT_EQ(*notes.find("gone"), planning::TaskNoteFacts{});
  EXPECT_EQ(notes.find("other"), nullptr);
}

TEST(TaskRows, AnUndatedTaskHasNoDatesAndTheNeverScheduledSentence) {
  const SurfaceRow row = row_of(task("a", std::nullopt, 2));
  // The optionals are tested for presence, so a single one that is set fails the line.
  EXPECT_FALSE(row.due || row.due_short || row.start_by || row.slack_days);
  EXPECT_FALSE(row.overdue_start);
  EXPECT_EQ(row.urgency, "");
  EXPECT_EQ(row.why, "no due date — never scheduled by deadline");
  EXPECT_EQ(row.id, "a");  // no note: the stem
  EXPECT_EQ(row.source_tag, "manual");
}

// Rounding and the size test use different numbers. 6.01 hours shows as 6.0 yet is oversized,
// while exactly 6 is not, so the limit itself is still allowed. A task with split_of is not marked
// even above the limit.
TEST(TaskRows, HoursRoundHalfToEvenAndOversizedLooksAtTheUnroundedRemainder) {
  struct Case {
    double effort;
    std::int64_t progress;
    std::string_view fm;
    double hours;
    bool oversized;
  } cases[] = {
      {3, 50, "{}", 1.5, false},   {0.25, 0, "{}", 0.2, false},  // 2.5 tenths go to the even tenth
      {0.45, 0, "{}", 0.4, false},  // 0.45 × 10 is 4.5 in floating point: ties to even
      {6.01, 0, "{}", 6.0, true},  {6.01, 0, "{split_of: tasks/big.md}", 6.0, false},
      {6, 0, "{}", 6.0, false},
  };
  for (const auto& c : cases) {
    // The third and fourth arguments are effort and percent done: 3 hours at 50 leaves the 1.5 of
    // the first case.
    const Task t = task("t", 3, c.effort, c.progress);
    const SurfaceRow row = row_of(t, notes_of("t", row_yaml(c.fm)));
    EXPECT_EQ(row.hours, c.hours) << c.effort;
    EXPECT_EQ(row.oversized, c.oversized) << c.effort << " " << c.fm;
  }
}

// Both capped tasks are due on 3/10, six days after 3/4. 2h fits one 2h session, so work starts on
// 3/9, the day before; 3.5h needs two sessions and starts on 3/8. With no cap, 12h is spread over
// days of ten free hours, which again makes two.
TEST(TaskRows, TheWhySentenceCountsWorkingDaysAndNamesTheSessionCap) {
  Task one = task("one", 6, 2);
  one.slice_hours = 2;
  EXPECT_EQ(row_of(one).why,
            "start by 3/9 — 2h of work needs 1 working day at your 2h session cap, minus a 1-day "
            "buffer");
  Task two = task("two", 6, 3.5);
  two.slice_hours = 2;
  EXPECT_EQ(row_of(two).why,
            "start by 3/8 — 3.5h of work needs 2 working days at your 2h session cap, minus a "
            "1-day buffer");
  // Without a slice length the plan has no session cap.
  EXPECT_EQ(row_of(task("free", 6, 12)).why,
            "start by 3/8 — 12h of work needs 2 working days at your uncappedh session cap, minus "
            "a 1-day buffer");
}

// The cases sit on both sides of each limit: slack -1 is overdue to start, 0 to 2 is soon, and 3
// has no urgency.
TEST(TaskRows, UrgencyFollowsTheSlack) {
  // A small task starts the day before it is due: slack = days to due - 1.
  struct Case {
    int due_in;
    double slack;
    std::string_view urgency;
    bool overdue_start;
  } cases[] = {
      {0, -1, "od", true}, {1, 0, "soon", false}, {3, 2, "soon", false}, {4, 3, "", false}};
  for (const auto& c : cases) {
    const SurfaceRow row = row_of(task("t", c.due_in, 1));
    // An assertion, because the next line dereferences the optional.
    ASSERT_TRUE(row.slack_days);
    EXPECT_EQ(*row.slack_days, c.slack);
    EXPECT_EQ(row.urgency, c.urgency) << c.due_in;
    EXPECT_EQ(row.overdue_start, c.overdue_start) << c.due_in;
  }
  // Five days after 3/4 is 3/9, and one day of work before it gives 3/8. The task helper sets the
  // due time to the end of the day, hence 23:59.
  const SurfaceRow row = row_of(task("t", 5, 1));
  EXPECT_EQ(row.due, "2026-03-09T23:59");
  EXPECT_EQ(row.due_short, "3/9");
  EXPECT_EQ(row.start_by, "3/8");
}

// The tag is the part of source_uid before its colon; without a colon the tag comes from
// created_by, and without that it is manual. A judgment counts only as a mapping that holds more
// than the migrated mark, so a list or a plain text leaves the row unjudged.
TEST(TaskRows, FrontmatterFieldsSourceTagAndJudged) {
  struct Case {
    std::string_view fm;
    std::string_view source_tag;
    bool judged;
  } cases[] = {
      {"{source_uid: 'blackboard:123'}", "blackboard", false},
      {"{source_uid: 'no-colon', created_by: coursework}", "coursework", false},
      {"{created_by: coursework}", "coursework", false},
      {"{}", "manual", false},
      {"{judgment: {migrated: true}}", "manual", false},
      {"{judgment: {migrated: true, effort: 2}}", "manual", true},
      {"{judgment: [a, b]}", "manual", false},
      {"{judgment: text}", "manual", false},
  };
  for (const auto& c : cases) {
    const SurfaceRow row = row_of(task("t", std::nullopt, 1), notes_of("t", row_yaml(c.fm)));
    EXPECT_EQ(row.source_tag, c.source_tag) << c.fm;
    EXPECT_EQ(row.judged, c.judged) << c.fm;
  }
  const SurfaceRow row = row_of(
      task("t", std::nullopt, 1),
      notes_of("t",
               row_yaml("{id: task_0123456789, importance_reason: exam, effort_source: judge}")));
  EXPECT_EQ(row.id, "task_0123456789");
  EXPECT_EQ(row.importance_reason, "exam");
  EXPECT_EQ(row.effort_source, "judge");
  // The frontmatter above gives a source for the effort but no confidence, and the row keeps that
  // absence instead of filling in a value.
  EXPECT_FALSE(row.effort_confidence);
  Task conflicted = task("c", std::nullopt, 1);
  // The conflict is a field of the task itself, so the text appears although no note is passed.
  conflicted.conflicts_with = "tasks/other.md";
  EXPECT_EQ(row_of(conflicted).conflict_text, "⚠ conflicts with tasks/other.md");
}

TEST(TaskRows, TheAmendBadgeIsFoundByPathIdOrStemAndTheFirstWins) {
  TaskNotes notes;
  notes.insert_or_assign("essay", planning::task_note_facts(row_yaml("{id: task_aaaaaaaaaa}")));
  // The stem becomes the proposal name of the badge, and the 3 at the end its age in days.
  auto amend = [](std::string target, std::string stem, std::string_view changes) {
    return AmendmentRecord{target, "t", "increases", std::move(stem), row_yaml(changes), 3};
  };
  // The amendment for another task comes first in the list, so a match that simply took the first
  // record would fail here. The 17:00 of the new due date is dropped from the sentence.
  for (const std::string target : {"tasks/essay.md", "task_aaaaaaaaaa", "essay"}) {
    const auto row = row_of(task("essay", 5, 1), notes,
                            {amend("tasks/other.md", "x", "{due: 2026-03-20}"),
                             amend(target, "amend-essay", "{due: 2026-03-14T17:00}")});
    ASSERT_TRUE(row.amend_badge) << target;
    EXPECT_EQ(row.amend_badge->proposal, "amend-essay");
    EXPECT_EQ(row.amend_badge->sentence, "a proposal would move due to 3/14");
  }
  // List order decides, not the kind of match: the first record names the stem and beats the later
  // one that names the path. A change written as from and to is described by its to value, here
  // 3/12.
  const auto row = row_of(task("essay", 5, 1), notes,
                          {amend("essay", "first",
                                 "{due: {from: 2026-03-09, to: 2026-03-12}, "
                                 "status: done}"),
                           amend("tasks/essay.md", "second", "{due: 2026-03-20}")});
  ASSERT_TRUE(row.amend_badge);
  EXPECT_EQ(row.amend_badge->proposal, "first");
  EXPECT_EQ(row.amend_badge->fields, (std::vector<std::string>{"due", "status"}));
  EXPECT_EQ(row.amend_badge->sentence, "a proposal would move due to 3/12, status to done");
  EXPECT_EQ(row.amend_badge->urgency, "increases");
  EXPECT_EQ(row.amend_badge->age_days, 3);
  // An amendment that names only another task gives no badge.
  EXPECT_FALSE(
      row_of(task("essay", 5, 1), notes, {amend("tasks/other.md", "x", "{}")}).amend_badge);
}

// Today is a Wednesday, so 1 day ahead is Thursday and 6 is Tuesday. Day 7 would be a Wednesday
// again and falls in the later bucket, so a weekday label never means next week.
TEST(TaskRows, DueBucketsAndMustDoLabels) {
  struct Case {
    std::optional<int> due_in;
    std::string_view bucket;
    std::string_view label;
  } cases[] = {
      {std::nullopt, "undated", "No due date"},
      {-1, "overdue", "Overdue"},
      {0, "week", "Due today"},
      {1, "week", "Due Thu"},
      {6, "week", "Due Tue"},
      {7, "later", "Later"},
  };
  for (const auto& c : cases) {
    const Task t = task("t", c.due_in, 1);
    EXPECT_EQ(due_bucket(t.due, kWed), c.bucket);
    EXPECT_EQ(must_do_group_label(t.due, kWed), c.label);
  }
}

TEST(TaskRows, ListRowsFilterByHorizonAndSortByStartThenDue) {
  // Ranked order: undated, later, week (big), week (small, same due), overdue.
  std::vector<Task> ranked = {task("undated", std::nullopt, 1), task("later", 9, 1),
                              task("big", 3, 25), task("small", 3, 1), task("late", -2, 1)};
  auto slugs = [](const std::vector<SurfaceRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.slug);
    return out;
  };
  const auto week = list_rows(ranked, "week", kCtx, {}, kWed, {});
  EXPECT_EQ(week.size(), 2u);
  // Both tasks are due on 3/7. At ten free hours a day 25h takes three days, so the big task must
  // start on 3/4 and the small one on 3/6.
  EXPECT_EQ(slugs(sort_rows_by_start(kCtx, week)), (std::vector<std::string>{"big", "small"}));
  EXPECT_EQ(list_rows(ranked, "overdue", kCtx, {}, kWed, {}).size(), 1u);
  // The input is ranked almost in reverse, so the sort has to move the rows; a task without a
  // start date goes last.
  EXPECT_EQ(slugs(sort_rows_by_start(kCtx, list_rows(ranked, "all", kCtx, {}, kWed, {}))),
            (std::vector<std::string>{"late", "big", "small", "later", "undated"}));
  // Equal keys keep the rank order.
  std::vector<Task> twins = {task("b", 3, 1), task("a", 3, 1)};
  // The names are in reverse alphabetical order on purpose: a sort that broke ties by slug would
  // give a, b.
  EXPECT_EQ(slugs(sort_rows_by_start(kCtx, list_rows(twins, "all", kCtx, {}, kWed, {}))),
            (std::vector<std::string>{"b", "a"}));
}

TEST(TaskRows, RemainingHoursTotalRoundsTheUnroundedSum) {
  // 0.25 + 0.25 is 0.5, whereas adding the rounded row figures would give 0.4.
  const NavCount total = remaining_hours_total({task("a", 1, 0.25), task("b", 2, 0.25)});
  EXPECT_EQ(total.count, 2);
  EXPECT_EQ(total.hours, 0.5);  // the rows show 0.2 each
  const NavCount none = remaining_hours_total({});
  EXPECT_EQ(none.count, 0);
  EXPECT_EQ(none.hours, 0.0);
  // A finished task leaves zero hours, which must not be negative zero. An equality check cannot
  // tell the two apart, so the sign bit is read.
  EXPECT_FALSE(std::signbit(remaining_hours_total({task("d", 1, 1, 100)}).hours));
}

}  // namespace
}  // namespace brisol::console
