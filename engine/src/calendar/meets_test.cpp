/*
 * Checks the meets readers, the two output forms and the slot order, largely with tables of input
 * and expected result. The reader tests pass real YAML text through the yaml helper, so quoting
 * and value types matter as they do in a note. The rendering tests build entries directly and do
 * not depend on the readers. Failure messages carry the input or the expected text, which tells
 * the rows of a table apart.
 */
#include "calendar/meets.hpp"

#include <gtest/gtest.h>

#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "text/yaml_reader.hpp"

namespace brisol::calendar {
namespace {

// A text that does not parse fails the test but does not stop it; the case goes on with a default
// YamlValue, so a second failure may follow from the first.
YamlValue yaml(std::string_view text) {
  auto value = parse_yaml_document(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(YamlValue{});
}

MeetsEntry entry(std::vector<std::string> days, TimeOfDay start, TimeOfDay end) {
  return MeetsEntry{std::move(days), start, end};
}

// The Arabic-digit case has a real ASCII colon, and its hour is two bytes long, so it gets past
// the length check and is refused by the digit check. " 9:05 " shows the trimming, "+9:30" that a
// sign is no digit.
TEST(MeetsClock, ReadsHoursAndMinutesOnly) {
  const struct {
    std::string_view text;
    std::optional<TimeOfDay> want;
  } cases[] = {
      {"09:30", hm(9, 30)}, {"9:30", hm(9, 30)},   {" 9:05 ", hm(9, 5)},
      {"0:00", hm(0, 0)},   {"23:59", hm(23, 59)}, {"24:00", {}},
      {"9:5", {}},          {"09:00:00", {}},      {"9:60", {}},
      {"009:00", {}},       {"9h30", {}},          {":30", {}},
      {"+9:30", {}},        {"٩:٣٠", {}},          {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_hhmm(c.text), c.want) << c.text;
}

TEST(MeetsWeekdays, KeysAreExactLowerCaseWords) {
  EXPECT_EQ(parse_weekday_key("wed"), "wed");
  EXPECT_EQ(parse_weekday_key("Wed"), std::nullopt);
  EXPECT_EQ(parse_weekday_key("wednesday"), std::nullopt);
  EXPECT_EQ(weekday_title(0), "Mon");
  EXPECT_EQ(weekday_title(6), "Sun");
  // The list reader keeps the second "mon"; dropping repeats is left to the entry reader.
  EXPECT_EQ(parse_weekday_list({"mon", "fri", "mon"}),
            (std::vector<std::string>{"mon", "fri", "mon"}));
  EXPECT_EQ(parse_weekday_list({"mon", "Fri"}).error(), "bad meets");
}

// The unreadable rows expect the texts as written, "Mon" included, even though it is no key. A
// nested list or a mapping has no text and shows as "?", while true and 900 do have text and are
// quoted, though neither reads as a day or a time.
TEST(MeetsEntryReader, ReadsOrNamesWhatItSaw) {
  const struct {
    std::string_view yaml;
    std::optional<MeetsEntry> want;
    MeetsEntryTexts texts;  // when unreadable
  } cases[] = {
      {"{days: [mon, mon, wed], start: '9:00', end: '10:15'}",
       entry({"mon", "wed"}, hm(9, 0), hm(10, 15)),
       {}},
      {"{days: [fri, tue], start: ' 8:00 ', end: '17:00'}",
       entry({"fri", "tue"}, hm(8, 0), hm(17, 0)),
       {}},
      {"{days: mon, start: '9:00', end: '10:00'}", std::nullopt, {"mon", "9:00", "10:00"}},
      {"{days: [], start: '9:00', end: '10:00'}", std::nullopt, {"", "9:00", "10:00"}},
      {"{days: [Mon], start: '9:00', end: '10:00'}", std::nullopt, {"Mon", "9:00", "10:00"}},
      {"{days: [mon, [x], true], start: '9:00', end: '10:00'}",
       std::nullopt,
       {"mon, ?, true", "9:00", "10:00"}},
      {"{days: [mon], start: '10:00', end: '10:00'}", std::nullopt, {"mon", "10:00", "10:00"}},
      {"{days: [mon], start: '11:00', end: '10:00'}", std::nullopt, {"mon", "11:00", "10:00"}},
      {"{days: [mon], start: '9:00'}", std::nullopt, {"mon", "9:00", "?"}},
      {"{days: [mon], start: 900, end: {a: 1}}", std::nullopt, {"mon", "900", "?"}},
      {"[mon, '9:00', '10:00']", std::nullopt, {"?", "?", "?"}},
      {"mon 9-10", std::nullopt, {"?", "?", "?"}},
  };
  for (const auto& c : cases) {
    const auto got = parse_meets_entry(yaml(c.yaml));
    // The presence of want picks the branch. The ASSERT lines must come before the access, since
    // reading the value of a failed std::expected, or the error of a good one, is undefined.
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.yaml;
      EXPECT_EQ(*got, *c.want) << c.yaml;
    } else {
      ASSERT_FALSE(got.has_value()) << c.yaml;
      EXPECT_EQ(got.error(), c.texts) << c.yaml;
    }
  }
}

// The second and third entries are both bad, so the message naming tue shows that reading ended at
// the second. An empty list, a mapping and an absent key share the "no ..." form.
TEST(MeetsField, StrictReaderStopsAtTheFirstBadEntry) {
  const YamlValue note = yaml(
      "meets:\n"
      "  - {days: [mon], start: '9:00', end: '10:00'}\n"
      "  - {days: [tue], start: '25:00', end: '10:00'}\n"
      "  - {days: wed, start: '9:00', end: '10:00'}\n"
      "window: []\n"
      "other: {days: [mon]}\n");
  EXPECT_EQ(parse_meets_field(note, "meets").error(), "meets entry tue: 25:00–10:00 invalid");
  EXPECT_EQ(parse_meets_field(note, "window").error(), "no window");
  EXPECT_EQ(parse_meets_field(note, "other").error(), "no other");
  EXPECT_EQ(parse_meets_field(note, "missing").error(), "no missing");

  const YamlValue good = yaml("window:\n  - {days: [sat, sun], start: '10:00', end: '18:30'}\n");
  EXPECT_EQ(parse_meets_field(good, "window").value(),
            std::vector<MeetsEntry>{entry({"sat", "sun"}, hm(10, 0), hm(18, 30))});
}

// The entry at 25:00 goes missing between two good ones, and their order stays.
TEST(MeetsField, LenientReaderDropsBadEntries) {
  const YamlValue list = yaml(
      "- {days: [mon], start: '9:00', end: '10:00'}\n"
      "- {days: [tue], start: '25:00', end: '10:00'}\n"
      "- {days: [thu], start: '13:00', end: '14:00'}\n");
  EXPECT_EQ(parse_meets_lenient(&list).value(),
            (std::vector<MeetsEntry>{entry({"mon"}, hm(9, 0), hm(10, 0)),
                                     entry({"thu"}, hm(13, 0), hm(14, 0))}));
  // A list whose one entry is bad and a bare mapping give the same nothing as a null pointer. The
  // mapping would read as an entry by itself, but it is not wrapped in a list.
  const YamlValue only_bad = yaml("- {days: [tue], start: '9', end: '10:00'}\n");
  const YamlValue not_list = yaml("{days: [mon], start: '9:00', end: '10:00'}");
  EXPECT_EQ(parse_meets_lenient(&only_bad), std::nullopt);
  EXPECT_EQ(parse_meets_lenient(&not_list), std::nullopt);
  EXPECT_EQ(parse_meets_lenient(nullptr), std::nullopt);
}

// The days stay in the order given, wed before mon, as only the summary sorts them. In the
// expected text "end" stands before "start", although render_meets_json sets start first.
TEST(MeetsRendering, JsonHasTwoDigitTimes) {
  const auto json = render_meets_json(
      {entry({"wed", "mon"}, hm(9, 5), hm(10, 15)), entry({"sun"}, hm(0, 0), hm(23, 59))});
  EXPECT_EQ(canonical_json(json), R"([{"days": ["wed", "mon"], "end": "10:15", "start": "09:05"}, )"
                                  R"({"days": ["sun"], "end": "23:59", "start": "00:00"}])");
  EXPECT_EQ(canonical_json(render_meets_json({})), "[]");
}

// The rows cover a run of three or more days, two neighbouring days that stay separate, a day list
// out of order, and am/pm on both sides of noon. Midnight and noon both print as 12, so the
// closing suffix is what tells them apart.
TEST(MeetsRendering, SummaryLine) {
  const auto weekdays = entry({"mon", "tue", "wed", "thu", "fri"}, hm(8, 0), hm(9, 0));
  const auto other = entry({"sat"}, hm(10, 0), hm(11, 0));
  const struct {
    std::vector<MeetsEntry> entries;
    std::string want;
  } cases[] = {
      {{weekdays, other, other}, "Mon–Fri 8–9am +2 more times"},
      {{weekdays, other}, "Mon–Fri 8–9am +1 more time"},
      {{entry({"wed", "mon"}, hm(9, 0), hm(10, 15))}, "Mon/Wed 9–10:15am"},
      {{entry({"tue", "wed", "thu"}, hm(11, 0), hm(13, 0))}, "Tue–Thu 11am–1pm"},
      {{entry({"fri", "mon", "tue", "wed"}, hm(12, 0), hm(12, 30))}, "Mon–Wed/Fri 12–12:30pm"},
      {{entry({"tue", "wed"}, hm(0, 0), hm(0, 45))}, "Tue/Wed 12–12:45am"},
      {{entry({"sat", "sun", "mon"}, hm(18, 30), hm(21, 0))}, "Mon/Sat/Sun 6:30–9pm"},
      {{entry({"mon", "wed", "fri"}, hm(9, 0), hm(9, 50))}, "Mon/Wed/Fri 9–9:50am"},
  };
  for (const auto& c : cases) EXPECT_EQ(summarize_meets(c.entries), c.want) << c.want;
  EXPECT_EQ(summarize_meets({}), std::nullopt);
  EXPECT_EQ(summarize_optional_meets(std::nullopt), std::nullopt);
}

TEST(Meets, SlotOrder) {
  using std::chrono::hours;
  // These two slots differ in their end alone, the last key compared.
  EXPECT_TRUE(meet_slot_order({1, hours{9}, hours{10}}, {1, hours{9}, hours{11}}));
  // The weekday outranks the clock: 23:00 on day 0 comes before 0:00 on day 1.
  EXPECT_TRUE(meet_slot_order({0, hours{23}, hours{24}}, {1, hours{0}, hours{1}}));
  // Equal slots must not order before each other.
  EXPECT_FALSE(meet_slot_order({1, hours{9}, hours{10}}, {1, hours{9}, hours{10}}));
}

}  // namespace
}  // namespace brisol::calendar
