/*
 * These tests pin the sign of day counts, the weekday keys, and the difference between the strict
 * date parser and the lenient reader of note values.
 */
#include "text/civil.hpp"

#include <gtest/gtest.h>

#include "support/test_dates.hpp"

namespace brisol {
namespace {

TEST(CivilHelpers, DayCountsWeekdayKeysAndStrictDates) {
  // The second argument is the end, so an earlier end counts negative. The next case crosses the
  // leap day: 28 to 29 February to 1 March is 2 days.
  EXPECT_EQ(count_days_between(ymd(2026, 3, 4), ymd(2026, 3, 1)), -3);
  EXPECT_EQ(count_days_between(ymd(2024, 2, 28), ymd(2024, 3, 1)), 2);
  EXPECT_EQ(format_weekday_key(ymd(2026, 3, 4)), "wed");
  EXPECT_EQ(format_weekday_key(ymd(2026, 3, 8)), "sun");

  EXPECT_EQ(parse_ymd_date("2026-03-04"), ymd(2026, 3, 4));
  EXPECT_EQ(parse_ymd_date("2026-3-4"), ymd(2026, 3, 4));  // as parse_iso_date
  // A trailing time, month 13, a leading blank and an empty text must each yield an error.
  for (std::string_view bad : {"2026-03-04T00:00", "2026-13-01", " 2026-03-04", ""}) {
    EXPECT_FALSE(parse_ymd_date(bad).has_value()) << bad;
  }
}

// The -05:00 case would fall on 5 March in UTC; expecting 4 March proves the suffix is not
// applied.
TEST(CivilHelpers, ValueAsDateReadsDatesAndDateTimesAndNeverFails) {
  struct Case {
    YamlValue value;
    std::optional<Date> date;
  } cases[] = {
      {YamlValue::string("2026-03-04"), ymd(2026, 3, 4)},
      {YamlValue::string("2026-03-04T09:30:45.5Z"), ymd(2026, 3, 4)},
      {YamlValue::string("2026-3-4 23:59:59 -05:00"), ymd(2026, 3, 4)},
      {YamlValue::string(" 2026-03-04 "), ymd(2026, 3, 4)},
      {YamlValue::string(""), std::nullopt},
      {YamlValue::string("null"), std::nullopt},
      {YamlValue::string("soon"), std::nullopt},
      {YamlValue::null(), std::nullopt},
      {YamlValue::integer(20260304), std::nullopt},
      {YamlValue::sequence({YamlValue::string("2026-03-04")}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(value_as_date(&c.value), c.date);
  EXPECT_EQ(value_as_date(nullptr), std::nullopt);
}

}  // namespace
}  // namespace brisol
