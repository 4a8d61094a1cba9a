// The planning steps of a rank run as direct calls over a small vault: scheduling context,
// planning configuration, tasks, ranking and the day file.
#include <gtest/gtest.h>

#include "commitments/week_template.hpp"
#include "planning/ranking.hpp"
#include "planning/task_table.hpp"
#include "planning/tasks.hpp"
#include "planning/today.hpp"
#include "rank/phase_inputs.hpp"
#include "support/support.hpp"
#include "vault/config.hpp"

namespace brisol::rank {
using namespace ::brisol::planning;
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

// Writes a small vault of notes and a planning config to a temporary directory, then checks the
// exact text rendered for one fixed day. The notes are read and split into active and unreadable
// ones, the active ones are planned against the date, context and config, and the resulting plan
// is rendered with those same inputs. Each step uses the previous one's result, so an early change
// also shows up in the final text.
TEST(RankSteps, FixtureVaultRendersTheExpectedDay) {
  testing::TempDir vault;
  testing::write_file(vault / "config/planning.yaml",
                      "recurring:\n  - name: Gym\n    hours: 1\n    days: [mon, wed, fri]\n"
                      "daily_effort_budget: 3\n");
  testing::write_file(vault / "tasks/overdue-lab.md",
                      "---\ntitle: Lab report\ndue: 2026-03-02\neffort_hours: 2\n---\n");
  testing::write_file(vault / "tasks/reading.md", "---\ntitle: Reading\neffort_hours: 1.5\n---\n");
  testing::write_file(vault / "tasks/advisor.md",
                      "---\ntitle: Email advisor\nrank_override: 1\neffort_hours: 0.25\n---\n");
  // Half done, so 3h at 50 percent leaves the 1.5h shown in both lists.
  testing::write_file(vault / "tasks/calc.md",
                      "---\ntitle: Calc set\ndue: 2026-03-09 09:30\neffort_hours: 3\n"
                      "progress: 50\n---\n");
  testing::write_file(vault / "tasks/done.md", "---\ntitle: Old quiz\nstatus: done\n---\n");
  // The bracket is never closed, so the frontmatter is not valid YAML.
  testing::write_file(vault / "tasks/broken.md", "---\ntitle: [oops\n---\n");

  // A Wednesday, one of Gym's days; another date would also shift the slack and overdue figures.
  const Date today{year{2026}, month{3}, day{4}};
  SchedulingContext ctx =
      commitments::scheduling_context_of(commitments::load_week_template(vault.path(), {}));
  PlanningConfig planning = vault::read_planning_config(vault / "config/planning.yaml");
  ActiveTasks tasks = select_active_tasks(read_tasks_through_table(vault.path()));
  // Fatal on a mismatch, because the next line indexes the first element.
  ASSERT_EQ(tasks.unreadable.size(), 1u);
  EXPECT_EQ(tasks.unreadable[0].filename(), "broken.md");
  DayPlan plan = plan_day(tasks.active, today, ctx, planning);
  // Lab report, Email advisor, Calc set and Reading; the done quiz is out, and Gym comes from the
  // config, not a note.
  EXPECT_EQ(plan.ranked.size(), 4u);
  EXPECT_EQ(plan.must_count, 1);

  TodayInputs in{.today = today,
                 .now = DateTime{today, hm(8, 0)},
                 .runner = "manual",
                 .plan = plan,
                 .context = ctx,
                 .planning = planning};
  // Recommended adds up to 1 + 0.25 + 1.5 = 2.75h, within the budget of 3; Reading's 1.5h would
  // make it 4.25h. The runway of -3 days matches Lab report's start-by date, 3/1, seen from 3/4.
  // Email advisor's 0.25h appears as 0.2h in the last list, which prints one decimal.
  EXPECT_EQ(
      render_today(in),
      "# Today \u2014 Wednesday, March 4\n"
      "\n"
      "**Runway: -3 days (behind)** \u00b7 Capacity today: 10h \u00b7 4 active\n"
      "\n"
      "## Must do\n"
      "\n"
      "- [ ] **Lab report** \u2014 due Mon 3/2 \u00b7 2.0h left\n"
      "\n"
      "## Recommended\n"
      "\n"
      "- [ ] **Gym** \u2014 1.0h \u00b7 recurring\n"
      "- [ ] **Email advisor** \u2014 0.25h\n"
      "- [ ] **Calc set** \u2014 1.5h\n"
      "\n"
      "## Everything active\n"
      "\n"
      "1. Email advisor \u2014 due no due date \u00b7 unscheduled \u00b7 999d slack \u00b7 0.2h "
      "left\n"
      "2. Lab report \u2014 due Mon 3/2 \u00b7 start by 3/1 \u00b7 OVERDUE START \u00b7 2.0h left\n"
      "3. Calc set \u2014 due Mon 3/9 \u00b7 start by 3/8 \u00b7 4d slack \u00b7 1.5h left\n"
      "4. Reading \u2014 due no due date \u00b7 unscheduled \u00b7 999d slack \u00b7 1.5h left\n"
      "\n"
      "*Generated 2026-03-04 08:00 by manual*\n");
}

}  // namespace
}  // namespace brisol::rank
