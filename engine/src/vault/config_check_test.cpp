/*
 * Pins the exact wording and order of the lines check_planning_config gives for a planning file,
 * and the text found_text gives for a single value. The planning cases run as a table: each YAML
 * text is written as config/planning.yaml of a temporary vault, the check is given the vault's
 * root, and its whole answer is compared, so an extra, missing or reordered line fails just as a
 * reworded one does. The value cases build their YamlValue directly and need no vault.
 */
#include "vault/config_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.hpp"
#include "vault/config.hpp"

namespace brisol::vault {
namespace {

using testing::TempDir;
using testing::write_file;

using Lines = std::vector<std::string>;

// Each file: the lines its check gives. A setting the reader takes, a key the engine does not
// know and a key left empty give none.
TEST(ConfigCheck, PlanningMistakesAreNamedOneLineEach) {
  struct Case {
    // The content of the file. One case ends in a lone \xe9 byte, which is é in Latin-1 but not
    // valid UTF-8, to reach the encoding mistake instead of the YAML one.
    std::string yaml;
    // In the order the check gives them: within a recurring entry the name comes before the hours,
    // and entry 1 before entry 2. A file that does not read as a mapping gives a single line, as
    // there are no keys to look at.
    Lines lines;
  } cases[] = {
      {"daily_effort_budget: 5\nslice_hours: '1.5'\ndaily_approval_budget: 7.9\ntheme: dark\n"
       "recurring:\n  - {name: Gym, days: [Mon, sat], hours: 1}\n  - {name: 3, hours: '0.5'}\n"
       "  - {name: Read, days: [], hours: 1}\nslice_hours_note:\n",
       {}},
      {"", {}},
      {"# only a comment\n", {}},
      {"daily_effort_budget: six\n",
       {"config/planning.yaml: daily_effort_budget: expected a number of hours, found six, so 4 "
        "applies"}},
      {"slice_hours: [2]\ndaily_approval_budget: lots\n",
       {"config/planning.yaml: slice_hours: expected a number of hours, found a list, so 2 applies",
        "config/planning.yaml: daily_approval_budget: expected a number of cards, found lots, so "
        "15 applies"}},
      {"recurring:\n  - name: Gym\n    days: [tues, thurs]\n    hours: 1\n",
       {"config/planning.yaml: recurring, entry 1 (Gym), days: expected weekdays mon, tue, wed, "
        "thu, fri, sat or sun, found tues, thurs, so the block skips them"}},
      {"recurring:\n  - {name: Gym, days: mon, hours: 1}\n  - {name: Run, days: [3, ~], "
       "hours: 1}\n",
       {"config/planning.yaml: recurring, entry 1 (Gym), days: expected a list of weekdays such "
        "as [mon, wed], found mon, so mon, tue, wed, thu and fri apply",
        "config/planning.yaml: recurring, entry 2 (Run), days: expected weekdays mon, tue, wed, "
        "thu, fri, sat or sun, found 3, nothing, so the block skips them"}},
      {"recurring:\n  - {days: [mon], hours: soon}\n  - just a name\n  - {name: X, hours: .nan}\n",
       {"config/planning.yaml: recurring, entry 1, name: expected a text, found nothing, so the "
        "block is skipped",
        "config/planning.yaml: recurring, entry 1, hours: expected a number of hours, found soon, "
        "so the block is skipped",
        "config/planning.yaml: recurring, entry 2: expected a block with name, days and hours, "
        "found just a name, so it is skipped",
        "config/planning.yaml: recurring, entry 3 (X), hours: expected a number of hours, found "
        ".nan, so the block is skipped"}},
      {"recurring: {name: Gym}\n",
       {"config/planning.yaml: recurring: expected a list of blocks with name, days and hours, "
        "found a mapping, so no recurring block applies"}},
      {"recurring:\n  - name: Gym\n    days: [tue, thu\n",
       {"config/planning.yaml does not read as YAML (while parsing a flow sequence (line 3, "
        "column 11): did not find expected ',' or ']' (line 4, column 1)), so the defaults apply"}},
      {"daily_effort_budget: 5\n\tslice_hours: 2\n",
       {"config/planning.yaml does not read as YAML (while scanning a plain scalar (line 1, "
        "column 22): found a tab character that violates indentation (line 2, column 1)), so the "
        "defaults apply"}},
      {"slice_hours: 1\nslice_hours: 2\n",
       {"config/planning.yaml does not read as YAML (duplicate mapping key (line 2, column 1)), "
        "so the defaults apply"}},
      {"- daily_effort_budget: 5\n",
       {"config/planning.yaml is not a mapping of keys to values, so the defaults apply"}},
      {"daily_effort_budget: caf\xe9\n",
       {"config/planning.yaml is not UTF-8 text, so the defaults apply"}},
  };
  for (const Case& c : cases) {
    // A new vault for each case, so no file of an earlier case can answer for this one.
    TempDir vault;
    write_file(vault / "config/planning.yaml", c.yaml);
    // The YAML is printed on failure, since the line number is the same for the whole table.
    EXPECT_EQ(check_planning_config(vault.path()), c.lines) << c.yaml;
  }
  TempDir empty;
  // A vault without a config folder is no mistake: it gives no lines, like the empty file in the
  // table.
  EXPECT_EQ(check_planning_config(empty.path()), Lines{});
}

// What a mistake shows of the value it found.
TEST(ConfigCheck, FoundValues) {
  struct Case {
    YamlValue value;
    // Text is shown bare, but quoted when it is empty or ends in a space, which could not be seen
    // otherwise. A line break turns into a space, which keeps the mistake on one line, and long
    // text is cut: 80 letters come out as 60.
    std::string shown;
  } cases[] = {
      {YamlValue::string("9am"), "9am"},
      {YamlValue::string(""), "\"\""},
      {YamlValue::string("America/Chicago "), "\"America/Chicago \""},
      {YamlValue::string("two\nlines"), "two lines"},
      {YamlValue::string(std::string(80, 'x')), std::string(60, 'x')},
      {YamlValue::boolean(true), "true"},
      {YamlValue::floating(2.5), "2.5"},
      {YamlValue::null(), "nothing"},
      {YamlValue::sequence({YamlValue::string("a")}), "a list"},
      {YamlValue::mapping(), "a mapping"},
  };
  for (const Case& c : cases) EXPECT_EQ(found_text(c.value), c.shown) << c.shown;
}

}  // namespace
}  // namespace brisol::vault
