/*
 * Writes small YAML files into a temporary vault and compares the complete list of lines each
 * check returns, so a surplus line fails a case just as a missing one does. The template test then
 * loads a faulty file through load_week_template as well, to show that the defaults the lines
 * promise are the ones in effect. The ingest test looks mainly at when the check must stay silent.
 */
#include "commitments/config_checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commitments/week_template.hpp"
#include "support/support.hpp"

namespace brisol::commitments {
namespace {

using testing::TempDir;
using testing::write_file;

using Lines = std::vector<std::string>;

// Each mistake gives one line, and the template read from the same file keeps the default the
// line names (or skips the block it names).
TEST(CalendarConfigChecks, WeekTemplateMistakes) {
  // The first case collects odd input that must pass: an unquoted hour, padded minutes, an unknown
  // key, a third item inside a block and a null weekday. The last case starts a line with a tab,
  // which YAML does not allow there, so a single line covers the whole file and no key is checked.
  struct Case {
    std::string yaml;
    // The full expected output in order; an empty list means the check says nothing.
    Lines lines;
  } cases[] = {
      {"day_start: '07:30'\nday_end: 21\nmin_block_minutes: ' 30 '\nlunch: '12:00'\n"
       "classes:\n  mon: [['9:00', '9:50'], ['13:30', '14:20', room 2]]\n  sun: ~\n",
       {}},
      {"day_start: 9am\n",
       {"config/week_template.yaml: day_start: expected a time HH:MM, found 9am, so 08:00 "
        "applies"}},
      {"day_start: '08:00'\nday_end: '25:00'\nmin_block_minutes: thirty\n",
       {"config/week_template.yaml: day_end: expected a time HH:MM, found 25:00, so 18:00 applies",
        "config/week_template.yaml: min_block_minutes: expected a whole number of minutes, found "
        "thirty, so 45 applies"}},
      {"day_end: [18]\nmin_block_minutes: 30.5\n",
       {"config/week_template.yaml: day_end: expected a time HH:MM, found a list, so 18:00 "
        "applies",
        "config/week_template.yaml: min_block_minutes: expected a whole number of minutes, found "
        "30.5, so 45 applies"}},
      {"classes:\n  tues: [['10:00', '11:15']]\n  Mon: []\n",
       {"config/week_template.yaml: classes: expected weekdays mon, tue, wed, thu, fri, sat or "
        "sun, found tues, so its blocks are not used",
        "config/week_template.yaml: classes: expected weekdays mon, tue, wed, thu, fri, sat or "
        "sun, found Mon, so its blocks are not used"}},
      {"classes:\n  mon: [['9am', '10:00'], [9], '13:00', ['09:00', '09:50']]\n  wed: '9:00'\n",
       {"config/week_template.yaml: classes, mon, block 1: expected [start, end] as times HH:MM, "
        "found [9am, 10:00], so the block is skipped",
        "config/week_template.yaml: classes, mon, block 2: expected [start, end] as times HH:MM, "
        "found [9], so the block is skipped",
        "config/week_template.yaml: classes, mon, block 3: expected [start, end] as times HH:MM, "
        "found 13:00, so the block is skipped",
        "config/week_template.yaml: classes, wed: expected a list of [start, end] blocks, found "
        "9:00, so wed has no class block"}},
      {"classes: [mon]\n",
       {"config/week_template.yaml: classes: expected weekdays, each with a list of [start, end] "
        "blocks, found a list, so no class block applies"}},
      {"day_start: '08:00'\n\tday_end: '18:00'\n",
       {"config/week_template.yaml does not read as YAML (while scanning for the next token (line "
        "2, column 1): found character that cannot start any token (line 2, column 1)), so the "
        "defaults apply"}},
  };
  for (const Case& c : cases) {
    // A new vault for each case keeps one case's file from reaching the next.
    TempDir vault;
    write_file(vault / "config/week_template.yaml", c.yaml);
    EXPECT_EQ(check_week_template(vault.path()), c.lines) << c.yaml;
  }

  // Ties the messages to the loader: the bad start time and the bad first block must cost only
  // themselves.
  TempDir vault;
  write_file(vault / "config/week_template.yaml",
             "day_start: 9am\nclasses:\n  mon: [['9am', '10:00'], ['11:00', '12:00']]\n");
  const WeekTemplate tpl = load_week_template(vault.path(), {});
  // 9am does not read as a time, so the start is the default and not nine o'clock.
  EXPECT_EQ(tpl.day_start, kDefaultDayStart);
  // Index 0 is Monday. Its first block is skipped, and the valid one from 11:00 to 12:00 survives.
  EXPECT_EQ(tpl.weekday_blocks[0], (std::vector<planning::TimeWindow>{{hm(11, 0), hm(12, 0)}}));
}

// The vault's clock reads `timezone` as written; with calendars listed, the calendar pass names
// a zone it cannot read itself, so the check stays quiet then.
TEST(CalendarConfigChecks, IngestZoneAndForm) {
  // Expected twice below, once with no `calendars` key and once with an empty list: only a
  // calendar that is really listed moves the warning to the calendar pass.
  const std::string mars =
      "config/ingest.yaml: timezone: expected a zone name such as America/New_York, found "
      "Mars/Base, so this computer's zone applies";
  // In the case with a trailing blank the found value is printed in quotes, since the blank would
  // otherwise be invisible in the message.
  struct Case {
    std::string yaml;
    Lines lines;
  } cases[] = {
      {"timezone: America/Chicago\ncourse_map: {}\nics_url: ''\n", {}},
      {"timezone: Mars/Base\n", {mars}},
      {"timezone: Mars/Base\ncalendars: []\n", {mars}},
      {"timezone: Mars/Base\ncalendars:\n  - {name: a, ics_url: 'https://x.test/a.ics'}\n", {}},
      {"timezone: 'America/Chicago '\n",
       {"config/ingest.yaml: timezone: expected a zone name such as America/New_York, found "
        "\"America/Chicago \", so this computer's zone applies"}},
      {"- timezone\n",
       {"config/ingest.yaml is not a mapping of keys to values, so the defaults "
        "apply"}},
      {"timezone: [\n", {}},  // the calendar pass names a file that does not read
  };
  for (const Case& c : cases) {
    TempDir vault;
    write_file(vault / "config/ingest.yaml", c.yaml);
    EXPECT_EQ(check_ingest_config(vault.path()), c.lines) << c.yaml;
  }
}

}  // namespace
}  // namespace brisol::commitments
