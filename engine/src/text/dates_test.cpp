/*
 * Checks how date and time texts are normalized, read and formatted, first from plain strings and
 * then from YAML values. Several tests walk a table of cases and stream the input into the failure
 * message, so that a failing row can be told from its neighbours. Expected values are built from
 * numbers with ymd and CivilDateTime::at, so the readers under test are not used to check
 * themselves. The system zone test installs a fake platform, which keeps its result independent of
 * the machine's own zone.
 */
#include "text/dates.hpp"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/platform.hpp"
#include "support/fake_platform.hpp"
#include "support/support.hpp"

namespace brisol {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using std::chrono::year_month_day;

// Does not check that the date exists: ymd(2024, 2, 30) would give a value whose ok() is false.
year_month_day ymd(int y, unsigned m, unsigned d) { return {year{y}, month{m}, day{d}}; }

// The offset is dropped, not applied: 9:30 at +02:00 stays 09:30. Seconds and their fraction are
// cut off, never rounded up into the minute.
TEST(Dates, NormalizeTimestampString) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"2024-3-5 9:30:45.5 +02:00", "2024-03-05T09:30"},
      {"2024-03-05T09:30:45", "2024-03-05T09:30"},
      {"2024-03-05t09:30:45Z", "2024-03-05T09:30"},
      {"2024-03-05 \t 09:30:00 -05", "2024-03-05T09:30"},
      {"2024-03-05T09:30:00.123456789+05:30", "2024-03-05T09:30"},
      // Date alone, and texts outside the timestamp form, stay as they are.
      {"2024-03-05", "2024-03-05"},
      {"2024-3-5", "2024-3-5"},
      {"2024-03-05 09:30", "2024-03-05 09:30"},          // no seconds: not a full timestamp
      {" 2024-03-05T09:30:45", " 2024-03-05T09:30:45"},  // must match the whole text
      {"2024-03-05T09:30:45x", "2024-03-05T09:30:45x"},
      {"2024-03-05T09:30:45+05:3", "2024-03-05T09:30:45+05:3"},
      {"２０２４-03-05T09:30:45", "２０２４-03-05T09:30:45"},  // only ASCII digits
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_timestamp_string(c.in), c.out) << c.in;
}

TEST(Dates, StrictReadersTable) {
  // The year is exactly 4 digits, the other fields 1 or 2; no signs, blanks or trailing text.
  struct Case {
    std::string in;
    // Each text goes to all three readers, and at most one of them accepts it, so these readers do
    // not overlap: a text with seconds is refused by the minutes reader, and the other way round.
    std::optional<CivilDateTime> seconds, minutes;
    std::optional<year_month_day> date;
  };
  // The minutes reader has no second to report, so its expected values use second 0.
  const auto t = [](int h, int m, int s) { return CivilDateTime::at(ymd(2024, 3, 5), h, m, s); };
  const Case cases[] = {
      {"2024-03-05T09:30:45", t(9, 30, 45), std::nullopt, std::nullopt},
      {"2024-3-5T9:3:4", t(9, 3, 4), std::nullopt, std::nullopt},
      {"2024-03-05T09:30", std::nullopt, t(9, 30, 0), std::nullopt},
      {"2024-03-05", std::nullopt, std::nullopt, ymd(2024, 3, 5)},
      {"2024-3-5", std::nullopt, std::nullopt, ymd(2024, 3, 5)},
      {"24-03-05", std::nullopt, std::nullopt, std::nullopt},
      {"02024-03-05", std::nullopt, std::nullopt, std::nullopt},
      {"2024-003-05", std::nullopt, std::nullopt, std::nullopt},
      {"2024-03-005", std::nullopt, std::nullopt, std::nullopt},
      {"+2024-03-05", std::nullopt, std::nullopt, std::nullopt},
      {"2024-+3-05", std::nullopt, std::nullopt, std::nullopt},
      {"2024- 3-05", std::nullopt, std::nullopt, std::nullopt},
      {" 2024-03-05", std::nullopt, std::nullopt, std::nullopt},
      {"2024-03-05 ", std::nullopt, std::nullopt, std::nullopt},
      {"2024-03-05x", std::nullopt, std::nullopt, std::nullopt},
      {"2024-02-30", std::nullopt, std::nullopt, std::nullopt},
      {"2024-13-01", std::nullopt, std::nullopt, std::nullopt},
      {"2024-02-29", std::nullopt, std::nullopt, ymd(2024, 2, 29)},
      {"2023-02-29", std::nullopt, std::nullopt, std::nullopt},
      {"2024-03-05T24:00", std::nullopt, std::nullopt, std::nullopt},
      {"2024-03-05T23:60", std::nullopt, std::nullopt, std::nullopt},
      {"2024-03-05T23:59:60", std::nullopt, std::nullopt, std::nullopt},
      {"2024-03-05T09:30:45.5", std::nullopt, std::nullopt, std::nullopt},
      {"2024-03-05T09:30:45Z", std::nullopt, std::nullopt, std::nullopt},
      {"2024-03-05T093045", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_date_time_seconds(c.in), c.seconds) << c.in;
    EXPECT_EQ(read_date_time_minutes(c.in), c.minutes) << c.in;
    EXPECT_EQ(parse_iso_date(c.in), c.date) << c.in;
  }
}

TEST(Dates, FormatIsoDatePadsEveryField) {
  EXPECT_EQ(format_iso_date(ymd(2024, 3, 5)), "2024-03-05");
  EXPECT_EQ(format_iso_date(ymd(1, 1, 1)), "0001-01-01");
  EXPECT_EQ(format_iso_date(ymd(9999, 12, 31)), "9999-12-31");
}

// Unlike the ISO form, this one pads nothing and leaves the year out; 12/1 also shows that the
// month comes first.
TEST(Dates, FormatMonthSlashDay) {
  EXPECT_EQ(format_month_slash_day(ymd(2024, 12, 1)), "12/1");
  EXPECT_EQ(format_month_slash_day(ymd(2024, 3, 5)), "3/5");
  EXPECT_EQ(format_month_slash_day(ymd(2024, 10, 31)), "10/31");
}

TEST(Dates, CivilDateTimeOrderAndLocalRoundTrip) {
  // The two times lie one minute apart across midnight, so the date must be compared before the
  // time: by hour alone, 23 would sort after 0.
  const auto a = CivilDateTime::at(ymd(2024, 3, 5), 23, 59, 0);
  const auto b = CivilDateTime::at(ymd(2024, 3, 6), 0, 0, 0);
  EXPECT_LT(a, b);
  EXPECT_EQ(a.hour(), 23);
  EXPECT_EQ(a.minute(), 59);
  EXPECT_EQ(CivilDateTime::from_local(a.local()), a);
  // Counted from 1970-01-01 this is -21293 seconds. Rounding down to whole days gives day -1 and
  // leaves 18:05:07, while cutting toward zero would give day 0, the wrong date.
  const auto before_epoch = CivilDateTime::at(ymd(1969, 12, 31), 18, 5, 7);
  EXPECT_EQ(CivilDateTime::from_local(before_epoch.local()), before_epoch);
  EXPECT_EQ(CivilDateTime::from_local(before_epoch.date_local()), before_epoch);
  EXPECT_EQ(before_epoch.second(), 7);
}

TEST(Dates, ZoneLookupIsByDatabaseNameOnly) {
  ASSERT_NE(find_time_zone("America/Chicago"), nullptr);
  EXPECT_EQ(find_time_zone("America/Chicago")->name(), "America/Chicago");
  // The name is not trimmed, so a trailing blank makes it unknown. Texts shaped like paths are
  // refused even where the path would lead to a real zone, as America/../UTC would.
  for (const char* bad : {"Mars/Base", "", "America/Chicago ", "../../etc/passwd",
                          "/usr/share/zoneinfo/UTC", "America/../UTC"}) {
    EXPECT_EQ(find_time_zone(bad), nullptr) << bad;
  }
}

TEST(Dates, SystemZoneComesFromThePlatformWithUtcFallback) {
  platform::FakePlatform fake;
  // Declared after the fake so that it is destroyed first; the fake must outlive the scope that
  // refers to it.
  platform::ScopedPlatform scope(fake);
  fake.zone = "Europe/Berlin";
  EXPECT_EQ(system_time_zone()->name(), "Europe/Berlin");
  // The zone changes after a successful lookup, so the next call must ask the platform again and
  // not repeat an earlier answer.
  fake.zone = "Nowhere/Land";
  EXPECT_EQ(system_time_zone(), utc_time_zone());
  // Without this check the comparison above would also pass if both pointers were null.
  ASSERT_NE(utc_time_zone(), nullptr);
}

}  // namespace
}  // namespace brisol

namespace brisol {
namespace {

YamlValue str(const char* s) { return YamlValue::string(s); }

// The two readers differ on purpose-built rows: for 09:30:45 the note reader keeps the seconds and
// the field reader gives 09:30:00, and a text with an offset is an error for the first but 09:30
// for the second. In both, a date alone means 23:59 and blanks around the text, U+3000 included,
// are ignored.
TEST(DatesInNotes, ParseNoteDatetimeAndFieldDateTime) {
  const auto at = [](int h, int m, int s) {
    return std::optional<CivilDateTime>(
        CivilDateTime::at(year_month_day{year{2024}, month{3}, day{5}}, h, m, s));
  };
  struct Case {
    YamlValue value;
    std::optional<CivilDateTime> note;  // parse_note_datetime (nothing: an error)
    // This reader has no way to report an error: unreadable text gives nothing, just as an absent
    // value does.
    std::optional<CivilDateTime> field;
  };
  const Case cases[] = {
      {str("2024-03-05"), at(23, 59, 0), at(23, 59, 0)},
      {str("2024-03-05 09:30"), at(9, 30, 0), at(9, 30, 0)},
      {str("2024-03-05T09:30:45"), at(9, 30, 45), at(9, 30, 0)},
      {str("2024-03-05 09:30:45"), at(9, 30, 45), at(9, 30, 0)},
      {str("2024-03-05T09:30:00Z"), std::nullopt, at(9, 30, 0)},
      {str("2024-03-05 09:30:00 -05:00"), std::nullopt, at(9, 30, 0)},
      {str("2024-3-5 9:30:45.5 +02:00"), std::nullopt, at(9, 30, 0)},
      {str(" 2024-03-05 "), at(23, 59, 0), at(23, 59, 0)},
      {str("\t2024-03-05T09:30\u3000"), at(9, 30, 0), at(9, 30, 0)},
      {str("2024-03-05x"), std::nullopt, std::nullopt},
      {str("2024-03-05T9:30"), at(9, 30, 0), at(9, 30, 0)},
      {str("2024-02-30"), std::nullopt, std::nullopt},
      {YamlValue::integer(20240305), std::nullopt, std::nullopt},
      {YamlValue::boolean(true), std::nullopt, std::nullopt},
      {YamlValue::sequence({str("2024-03-05")}), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The result has two layers: the outer one holds a value or an error, and the inner optional
    // is empty when there was no date to read.
    auto note = parse_note_datetime(&c.value);
    if (c.note) {
      // Leaves the test on failure, because the result must not be dereferenced when it holds an
      // error.
      ASSERT_TRUE(note.has_value()) << normalize_timestamp_text(c.value);
      EXPECT_EQ(*note, c.note) << normalize_timestamp_text(c.value);
    } else {
      EXPECT_FALSE(note.has_value()) << normalize_timestamp_text(c.value);
    }
    EXPECT_EQ(parse_field_date_time(&c.value), c.field) << normalize_timestamp_text(c.value);
  }
}

TEST(DatesInNotes, ErrorsCarryTheTextAsRead) {
  const YamlValue padded = str(" 2024-03-05x ");
  auto r = parse_note_datetime(&padded);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), NoteError::unparseable_date(" 2024-03-05x "));
  // Two blanks follow the colon: one belongs to the message and one to the text, which is reported
  // untrimmed.
  EXPECT_EQ(r.error().display(), "unparseable date:  2024-03-05x ");

  const YamlValue number = YamlValue::integer(20240305);
  EXPECT_EQ(parse_note_datetime(&number).error(), NoteError::unparseable_date("20240305"));

  const YamlValue list = YamlValue::sequence({str("a")});
  auto listed = parse_note_datetime(&list);
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().kind, NoteError::Kind::UnparseableDate);
  // Only the start of the list's text is pinned, so the rest of its form may change without
  // breaking this test.
  EXPECT_TRUE(listed.error().detail.starts_with("Sequence")) << listed.error().detail;
}

TEST(DatesInNotes, AbsentAndNullGiveNothing) {
  // A default-made value is YAML null, which is distinct from the null pointer that stands for an
  // absent key.
  const YamlValue null;
  auto absent = parse_note_datetime(nullptr);
  // Success with an empty date, not an error: a caller must check both layers before using the
  // value.
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());
  auto nulled = parse_note_datetime(&null);
  ASSERT_TRUE(nulled.has_value());
  EXPECT_FALSE(nulled->has_value());
  EXPECT_EQ(parse_field_date_time(nullptr), std::nullopt);
  EXPECT_EQ(parse_field_date_time(&null), std::nullopt);
  EXPECT_EQ(normalize_timestamp_text(null), "Null");
  EXPECT_EQ(normalize_timestamp_text(YamlValue::boolean(false)), "false");
}

TEST(Rfc3339Instant, YearsBeyondANanosecondCountAreRefused) {
  using namespace std::chrono;
  // Signed 64-bit nanoseconds from 1970 reach from September 1677 to April 2262, so 2261 is the
  // last year that fits whole.
  EXPECT_EQ(parse_rfc3339_instant("2261-12-31T23:00:00Z"), sys_days{ymd(2261, 12, 31)} + hours{23});
  // The offset is applied here: half a second past midnight at +01:00 is 23:00:00.5 UTC of the day
  // before. That instant falls in 1677 but is still within the count, so it is accepted.
  EXPECT_EQ(parse_rfc3339_instant("1678-01-01 00:00:00.5+01:00"),
            sys_days{ymd(1677, 12, 31)} + hours{23} + milliseconds{500});
  // This instant would still fit the count, yet it is refused, which shows that the upper limit
  // goes by whole years.
  EXPECT_EQ(parse_rfc3339_instant("2262-01-01T00:00:00Z"), std::nullopt);
  EXPECT_EQ(parse_rfc3339_instant("9999-12-31T23:00:00Z"), std::nullopt);
  EXPECT_EQ(parse_rfc3339_instant("0001-01-01T00:00:00+01:00"), std::nullopt);
}

}  // namespace
}  // namespace brisol
