/*
 * Checks the splitting of recurrence rules, the order in which faults are reported, the expansion
 * into occurrences and the UNTIL query. Rules go through the parser and then the expander, as one
 * helper does for both, so these cases cover the two steps together. Dates are civil times in
 * Chicago around early March 2025, where the 3rd is a Monday and the clocks change on the 9th.
 */
#include "ics/rrule.hpp"

#include <date/tz.h>
#include <gtest/gtest.h>

#include "ics/zones.hpp"

namespace brisol::ics {
namespace {

using namespace std::chrono;

CivilDateTime local_at(int y, unsigned m, unsigned d, int hour = 0, int minute = 0) {
  return CivilDateTime::at(year{y} / month{m} / day{d}, hour, minute);
}

const date::time_zone* chicago() { return lookup_zone("America/Chicago"); }

std::expected<std::vector<CivilDateTime>, std::string> expand(std::string_view rule,
                                                              const CivilDateTime& start) {
  return expand_rrule(start, parse_rrule_parts(rule), chicago());
}

TEST(IcsRrule, Parts) {
  // Names are upper-cased before storing, so the last FREQ replaces "freq=WEEKLY". "junk" has no
  // "=" and disappears, while the spaces around 3 survive.
  const RruleParts parts = parse_rrule_parts("freq=WEEKLY;byday=MO,WE;junk;COUNT= 3 ;FREQ=daily");
  EXPECT_EQ(parts, (RruleParts{{"BYDAY", "MO,WE"}, {"COUNT", " 3 "}, {"FREQ", "daily"}}));
}

// Rows with two faults fix which check comes first: a bad INTERVAL is reported before an
// unsupported part, and that before a bad COUNT, UNTIL or BYDAY. Lower-case "su" is no day code,
// so at interval 2 WKST joins the unsupported names, in alphabetical order.
TEST(IcsRrule, ErrorsInCheckOrder) {
  const struct {
    std::string_view rule;
    std::string_view error;
  } cases[] = {
      {"BYDAY=MO", "unknown"},
      {"FREQ=monthly;BYMONTHDAY=1", "MONTHLY"},
      {"FREQ=YEARLY;INTERVAL=x", "YEARLY"},
      {"FREQ=DAILY;BYDAY=", "DAILY+BYDAY"},
      {"FREQ=DAILY;BYDAY=MO;INTERVAL=x", "DAILY+BYDAY"},
      {"FREQ=WEEKLY;INTERVAL=x;BYMONTH=1", "INTERVAL=x"},
      {"FREQ=WEEKLY;INTERVAL=0", "INTERVAL=0"},
      {"FREQ=WEEKLY;INTERVAL=-2", "INTERVAL=-2"},
      {"FREQ=WEEKLY;INTERVAL=99999999999999999999", "INTERVAL=99999999999999999999"},
      {"FREQ=WEEKLY;BYSETPOS=1;BYMONTH=2;COUNT=x", "unsupported: BYMONTH,BYSETPOS"},
      {"FREQ=WEEKLY;INTERVAL=2;WKST=XX", "unsupported: WKST"},
      {"FREQ=WEEKLY;INTERVAL=2;WKST=SU;BYMONTH=3", "unsupported: BYMONTH"},
      {"FREQ=WEEKLY;INTERVAL=2;WKST=su;BYMONTH=3", "unsupported: BYMONTH,WKST"},
      {"FREQ=WEEKLY;COUNT=x;UNTIL=bad", "COUNT=x"},
      {"FREQ=WEEKLY;UNTIL=bad;BYDAY=XX", "UNTIL=bad"},
      {"FREQ=WEEKLY;BYDAY=mo", "BYDAY=mo"},
      {"FREQ=WEEKLY;BYDAY=MO, TU", "BYDAY= TU"},
  };
  for (const auto& c : cases) {
    const auto got = expand(c.rule, local_at(2025, 3, 5, 10));
    // ASSERT leaves the test here, because calling error() on a result that holds a value is
    // undefined.
    ASSERT_FALSE(got.has_value()) << c.rule;
    EXPECT_EQ(got.error(), c.error) << c.rule;
  }
  // WKST of any value is tolerated at interval 1; FREQ is read in any case.
  EXPECT_TRUE(expand("freq=weekly;WKST=XX;COUNT=2", local_at(2025, 3, 5, 10)).has_value());
}

TEST(IcsRrule, WeeklyExpansion) {
  // The start's week also generates Monday 3 March, which lies before the start and does not count
  // towards the three.
  EXPECT_EQ(*expand("FREQ=WEEKLY;BYDAY=MO,WE;COUNT=3", local_at(2025, 3, 5, 10)),
            (std::vector{local_at(2025, 3, 5, 10), local_at(2025, 3, 10, 10),
                         local_at(2025, 3, 12, 10)}));
  // A date UNTIL counts as 23:59:59 of that day.
  EXPECT_EQ(*expand("FREQ=WEEKLY;UNTIL=20250318", local_at(2025, 3, 4, 10)),
            (std::vector{local_at(2025, 3, 4, 10), local_at(2025, 3, 11, 10),
                         local_at(2025, 3, 18, 10)}));
  // Wall-clock time kept across the spring change.
  EXPECT_EQ(expand("FREQ=WEEKLY;COUNT=2", local_at(2025, 3, 4, 10))->back(),
            local_at(2025, 3, 11, 10));
  // The start is not an occurrence when it is not on a listed weekday.
  EXPECT_EQ(expand("FREQ=WEEKLY;BYDAY=TH;COUNT=1", local_at(2025, 3, 4, 10))->front(),
            local_at(2025, 3, 6, 10));
  // A day listed twice yields each occurrence twice, and both copies count towards COUNT.
  EXPECT_EQ(*expand("FREQ=WEEKLY;BYDAY=MO,MO;COUNT=4", local_at(2025, 3, 3, 9)),
            (std::vector{local_at(2025, 3, 3, 9), local_at(2025, 3, 3, 9), local_at(2025, 3, 10, 9),
                         local_at(2025, 3, 10, 9)}));
  // A zero count is a valid rule with an empty list, not an error.
  EXPECT_TRUE(expand("FREQ=WEEKLY;COUNT=0", local_at(2025, 3, 3, 9))->empty());
}

TEST(IcsRrule, WeekStartWithInterval) {
  // Every other week on Sunday and Monday, weeks beginning on Sunday: the Monday right after
  // the first Sunday belongs to the first week.
  EXPECT_EQ(*expand("FREQ=WEEKLY;INTERVAL=2;WKST=SU;BYDAY=SU,MO;COUNT=4", local_at(2025, 3, 2, 18)),
            (std::vector{local_at(2025, 3, 2, 18), local_at(2025, 3, 3, 18),
                         local_at(2025, 3, 16, 18), local_at(2025, 3, 17, 18)}));
  // With weeks from Monday, Sunday 2 March closes the week of 24 February, whose Monday precedes
  // the start. The next selected week runs from 10 to 16 March, so Monday now comes before Sunday.
  EXPECT_EQ(*expand("FREQ=WEEKLY;INTERVAL=2;BYDAY=SU,MO;COUNT=4", local_at(2025, 3, 2, 18)),
            (std::vector{local_at(2025, 3, 2, 18), local_at(2025, 3, 10, 18),
                         local_at(2025, 3, 16, 18), local_at(2025, 3, 24, 18)}));
}

TEST(IcsRrule, Caps) {
  EXPECT_EQ(expand("FREQ=WEEKLY", local_at(2025, 3, 3, 9))->size(), 1000u);
  // A COUNT above the cap does not raise it.
  EXPECT_EQ(expand("FREQ=DAILY;COUNT=5000", local_at(2025, 3, 3, 9))->size(), 1000u);
  // Seven days a week reach 1000 occurrences in the 143rd week, so here the occurrence cap ends
  // the list, not the limit on weeks.
  EXPECT_EQ(expand("FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR,SA,SU", local_at(2025, 3, 3, 9))->size(),
            1000u);
  // Huge steps end the generation instead of overflowing.
  EXPECT_EQ(*expand("FREQ=DAILY;INTERVAL=9223372036854775807", local_at(2025, 3, 3, 9)),
            (std::vector{local_at(2025, 3, 3, 9)}));
  // The second week's step, 7 times the interval, overflows and ends the expansion. The daily rule
  // above stops differently: its step still fits, but adding that many days gives no date.
  EXPECT_EQ(expand("FREQ=WEEKLY;INTERVAL=9223372036854775807;COUNT=9223372036854775807",
                   local_at(2025, 3, 3, 9))
                ->size(),
            1u);
  // Near the end of the calendar the generation stops at the last day.
  EXPECT_EQ(expand("FREQ=DAILY", local_at(9999, 12, 30, 9))->size(), 2u);
}

TEST(IcsRrule, RuleEndsBefore) {
  // The comparison time is midnight at the start of 4 March. A date UNTIL of 3 March reads as
  // 23:59:59 that day and lies before it; one of 4 March does not. MONTHLY, which the expander
  // refuses, shows that FREQ plays no part here.
  const auto ends = [](std::string_view rule) {
    return rule_ends_before(parse_rrule_parts(rule), chicago(), local_at(2025, 3, 4));
  };
  EXPECT_TRUE(ends("FREQ=MONTHLY;UNTIL=20250303"));
  EXPECT_FALSE(ends("FREQ=MONTHLY;UNTIL=20250304"));
  // An empty, unreadable or absent UNTIL counts as no known end, so the answer is false.
  EXPECT_FALSE(ends("FREQ=MONTHLY;UNTIL="));
  EXPECT_FALSE(ends("FREQ=MONTHLY;UNTIL=soon"));
  EXPECT_FALSE(ends("FREQ=MONTHLY"));
}

}  // namespace
}  // namespace brisol::ics
