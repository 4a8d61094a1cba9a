/*
 * Checks the week template from its text readers up to the planner's context. The loading tests
 * write real files into a temporary vault and go through load_week_template, so the file readers
 * and the merging are exercised together. The tests of template times and planning window text
 * call their parsers directly, with tables of inputs and expected results.
 */
#include "commitments/week_template.hpp"

#include <gtest/gtest.h>

#include "support/support.hpp"
#include "support/test_dates.hpp"

namespace brisol::commitments {
namespace {

using testing::TempDir;
using testing::write_file;

// Short forms read as meant; anything that would need guessing is no time (the reader keeps its
// default and the file's check names it).
TEST(WeekTemplate, TemplateTimes) {
  // The refusals come from different checks. "300:00" and "9am" have a piece of more than two
  // characters, "-1:30" has a character that isn't a digit, "25:00" and "9:60" are out of range,
  // and "1:2:3:4" has too many pieces. "08:00:99" shows that seconds must be valid even though
  // they don't reach the result.
  struct Case {
    const char* text;
    std::optional<TimeOfDay> time;
  } cases[] = {{"8", hm(8, 0)},           {"8:3", hm(8, 3)},         {"8:30:15", hm(8, 30)},
               {" 07 : 30 ", hm(7, 30)},  {"23:59", hm(23, 59)},     {"25:00", std::nullopt},
               {"24:00", std::nullopt},   {"x:15", std::nullopt},    {"9:60", std::nullopt},
               {"", std::nullopt},        {"300:00", std::nullopt},  {"-1:30", std::nullopt},
               {"9am", std::nullopt},     {"8.30", std::nullopt},    {"8:", std::nullopt},
               {"1:2:3:4", std::nullopt}, {"08:00:99", std::nullopt}};
  // Both sides are optionals, so a refused text matches nullopt; the streamed text tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(read_template_time(c.text), c.time) << c.text;
}

TEST(WeekTemplate, DefaultsFileValuesAndEventOrder) {
  TempDir vault;
  // The vault is still empty here, so each value below is a default and no file is needed to get a
  // template.
  const WeekTemplate none = load_week_template(vault.path(), {});
  EXPECT_EQ(none.day_start, hm(8, 0));
  EXPECT_EQ(none.day_end, hm(18, 0));
  EXPECT_EQ(none.min_block_minutes, 45);
  for (const auto& blocks : none.weekday_blocks) EXPECT_TRUE(blocks.empty());
  EXPECT_EQ(none.window, PlanningWindow{});
  EXPECT_TRUE(none.commitment_blocks.empty());
  EXPECT_TRUE(none.series_spans.empty());

  // The file mixes good and bad values with Windows line ends. A bare 7 is read through its text
  // like a quoted time, and the quoted ' 30 ' passes through trimming and from_chars.
  write_file(vault / "config/week_template.yaml",
             "day_start: 7\r\nday_end: '25:00'\r\nmin_block_minutes: ' 30 '\r\n"
             "classes:\r\n  mon: [['09:00', '10:15'], [9], '13:00']\r\n  tue: nope\r\n"
             "  wed: [[1300, '14:00', extra]]\r\n");
  // The events go in as b, a, early, so the order checked below can only come from sorting.
  // "early" leads by its start although it ends last; "a" and "b" share start and end, so the
  // title decides.
  const WeekTemplate tpl = load_week_template(
      vault.path(), {{"b", {ymd(2026, 3, 4), hm(9, 0)}, {ymd(2026, 3, 4), hm(10, 0)}, false},
                     {"a", {ymd(2026, 3, 4), hm(9, 0)}, {ymd(2026, 3, 4), hm(10, 0)}, false},
                     {"early", {ymd(2026, 3, 4), hm(8, 0)}, {ymd(2026, 3, 4), hm(12, 0)}, false}});
  EXPECT_EQ(tpl.day_start, hm(7, 0));
  EXPECT_EQ(tpl.day_end, hm(18, 0));  // 25:00 is no time: the default
  EXPECT_EQ(tpl.min_block_minutes, 30);
  // Of Monday's three items only the first survives: [9] has a single element and '13:00' is a
  // text, not a list.
  EXPECT_EQ(tpl.weekday_blocks[0], (std::vector<planning::TimeWindow>{{hm(9, 0), hm(10, 15)}}));
  // The value of tue is a plain text instead of a list, which gives an empty day.
  EXPECT_TRUE(tpl.weekday_blocks[1].empty());
  EXPECT_TRUE(tpl.weekday_blocks[2].empty());  // 1300 is no time: the block is skipped
  ASSERT_EQ(tpl.events.size(), 3u);
  EXPECT_EQ(tpl.events[0].title, "early");
  EXPECT_EQ(tpl.events[1].title, "a");

  // Zero and -5 come through unchanged because the reader checks the type and not the range. The
  // last two rows, a document that isn't a mapping and one that is broken YAML, fall back to the
  // default of 45.
  struct Case {
    const char* yaml;
    std::int64_t minutes;
  } cases[] = {{"min_block_minutes: 30.5\n", 45}, {"min_block_minutes: thirty\n", 45},
               {"min_block_minutes: 0\n", 0},     {"min_block_minutes: -5\n", -5},
               {"min_block_minutes: true\n", 45}, {"- not a mapping\n", 45},
               {"min_block_minutes: [\n", 45}};
  // Each row overwrites the same template file, so the rows don't affect one another.
  for (const auto& c : cases) {
    write_file(vault / "config/week_template.yaml", c.yaml);
    EXPECT_EQ(load_week_template(vault.path(), {}).min_block_minutes, c.minutes) << c.yaml;
  }
}

TEST(WeekTemplate, CommitmentBlocksAndThePlanningWindow) {
  TempDir vault;
  // A soft commitment with two meets entries: mon and wed from the first and fri from the second
  // make three blocks.
  write_file(
      vault / "commitments/chem.md",
      "---\nstatus: confirmed\nkind: class\ntitle: Chem\nlevel: soft\nsource_uid: ics-series:chem\n"
      "until: 2026-05-01\nmeets:\n  - {days: [mon, wed], start: '9:00', end: '10:00'}\n"
      "  - {days: [fri], start: '13:00', end: '14:30'}\n---\n");
  // This commitment names no level, and the count of three blocks below shows that its Tuesday
  // meeting adds none.
  write_file(vault / "commitments/oh.md",
             "---\nstatus: confirmed\nkind: office-hours\ntitle: Office hours\n"
             "meets:\n  - {days: [tue], start: '15:00', end: '16:00'}\n---\n");
  // This one has a window and no meets, so it fills the planning window and adds no block.
  write_file(vault / "commitments/planning-day.md",
             "---\nstatus: confirmed\nkind: planning-day\ntitle: Planning day\nsource_uid: "
             "window:default\n"
             "window:\n  - {days: [sat, sun], start: '10:00', end: '16:00'}\n---\n");
  const WeekTemplate tpl = load_week_template(vault.path(), {});
  ASSERT_EQ(tpl.commitment_blocks.size(), 3u);
  // Blocks follow the order of the meets entries and, within an entry, of its days, so index 0 is
  // Monday and index 2 is Friday.
  const CommitmentBlock& mon = tpl.commitment_blocks[0];
  EXPECT_EQ(mon.weekday, "mon");
  EXPECT_EQ(mon.source_uid, "ics-series:chem");
  EXPECT_EQ(mon.title, "Chem");
  EXPECT_EQ(mon.kind, "class");
  EXPECT_EQ(mon.start, hm(9, 0));
  EXPECT_EQ(mon.until, ymd(2026, 5, 1));
  EXPECT_EQ(tpl.commitment_blocks[1].weekday, "wed");
  EXPECT_EQ(tpl.commitment_blocks[2].weekday, "fri");
  EXPECT_EQ(tpl.commitment_blocks[2].end, hm(14, 30));
  PlanningWindow weekend;
  // Slots run from Monday at 0 to Sunday at 6, so 5 and 6 are the weekend.
  weekend.slots[5] = weekend.slots[6] = WindowSlot{hm(10, 0), hm(16, 0)};
  EXPECT_EQ(tpl.window, weekend);

  // tpl is const, so the by-value parameter receives a copy.
  const planning::SchedulingContext ctx = scheduling_context_of(tpl);
  EXPECT_EQ(ctx.commitment_entries.size(), 3u);
  // Monday has no slot in the window and stays unset in the context, while Sunday carries its own
  // hours.
  EXPECT_FALSE(ctx.planning_window[0]);
  EXPECT_EQ(ctx.planning_window[6], (planning::TimeWindow{hm(10, 0), hm(16, 0)}));
}

// Two calendars hold "ics-series:a"; a third series has no calendar entry and no last_seen.
constexpr std::string_view kSpanFile = R"({"calendars": {"google:me": "2026-03-02", "school":
 "2026-03-04"}, "ended": {}, "series": [
 {"calendar": "school", "event_type": null, "first": null, "has_master": true, "instances": [
   ["2026-03-04", "09:00", "10:00"], ["2026-03-05", null, null]], "last_seen": "2026-03-04",
   "meets": [], "rdate": false, "rule": {"count": null, "freq": "WEEKLY", "interval": 1, "until":
   null}, "source_uid": "ics-series:a", "title": "A", "unsupported": false, "until": null,
   "where": null},
 {"calendar": "google:me", "event_type": null, "first": null, "has_master": true, "instances": [
   ["2026-03-02", "11:00", "12:00"]], "last_seen": "2026-02-20", "meets": [], "rdate": false,
   "rule": {"count": null, "freq": "WEEKLY", "interval": 1, "until": null}, "source_uid":
   "ics-series:a", "title": "A", "unsupported": false, "until": null, "where": null},
 {"calendar": "gone", "event_type": null, "first": null, "has_master": true, "instances": [],
   "last_seen": null, "meets": [], "rdate": false, "rule": {"count": null, "freq": "WEEKLY",
   "interval": 1, "until": null}, "source_uid": "ics-series:b", "title": "B", "unsupported":
   false, "until": null, "where": null}]}
)";

TEST(WeekTemplate, SeriesSpansOnePerSourceUid) {
  TempDir vault;
  write_file(vault / "state/calendar-series.json", kSpanFile);
  const WeekTemplate tpl = load_week_template(vault.path(), {});
  // Three series go in and one span comes out: the two copies of "ics-series:a" are merged, and
  // "ics-series:b" has no date to start from.
  ASSERT_EQ(tpl.series_spans.size(), 1u);
  // The "google:" copy is preferred; its last_seen is older than its calendar's read date, so it
  // keeps its span but no instances.
  const SeriesSpan& a = tpl.series_spans.at("ics-series:a");
  EXPECT_EQ(a.calendar, "google:me");
  EXPECT_EQ(a.from, ymd(2026, 3, 2));
  // 28 days on from March 2 is March 30.
  EXPECT_EQ(a.to, ymd(2026, 3, 30));
  EXPECT_TRUE(a.instances.empty());

  // Walks the same file with next_template_class directly, which shows both copies before
  // load_week_template merges them.
  const SeriesFile file = read_series_file(vault.path()).file;
  std::size_t cursor = 0;
  const auto google = next_template_class(file, cursor);  // by source_uid, then calendar bytes
  ASSERT_TRUE(google);
  EXPECT_EQ(google->calendar, "google:me");
  // The same cursor is passed on, so this call continues after the "google:me" copy.
  const auto school = next_template_class(file, cursor);
  ASSERT_TRUE(school);
  EXPECT_EQ(school->calendar, "school");
  EXPECT_EQ(school->from, ymd(2026, 3, 4));
  // Here last_seen equals the calendar's read date, March 4, so instances are kept, unlike in the
  // "google:me" copy.
  ASSERT_EQ(school->instances.size(), 1u);  // the untimed instance is left out
  EXPECT_EQ(school->instances[0].date, ymd(2026, 3, 4));
  EXPECT_EQ(school->instances[0].start, hm(9, 0));
  EXPECT_EQ(school->instances[0].end, hm(10, 0));
  // This call passes over the undated series, reaches the end of the list and returns nothing.
  EXPECT_FALSE(next_template_class(file, cursor));  // "gone" has no date at all
}

TEST(WeekTemplate, PlanningWindowText) {
  const auto ok = parse_planning_window(
      "[{days: [mon, tue, wed, thu, fri], start: '07:30', end: '22:00'}, "
      "{days: [sun], start: '12:00', end: '18:00'}]");
  // Stops the test on failure, since the lines below dereference the result.
  ASSERT_TRUE(ok) << ok.error();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ok->slots[i], (WindowSlot{hm(7, 30), hm(22, 0)}));
  // Saturday is in neither entry, so its slot stays empty.
  EXPECT_FALSE(ok->slots[5]);
  EXPECT_EQ(ok->slots[6], (WindowSlot{hm(12, 0), hm(18, 0)}));
  // An empty sequence is valid and gives a window without slots, not an error.
  EXPECT_EQ(parse_planning_window("[]"), PlanningWindow{});

  // The rows follow the parser's checks in order: unreadable YAML, a mapping instead of a
  // sequence, an end before its start, and a repeated day. In the last row tue is stored first,
  // then mon collides with the first entry.
  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"[{days: [mon", "[{days: [mon is not a flow sequence"},
      {"{days: [mon]}", "{days: [mon]} is not a sequence of {days, start, end} entries"},
      {"[{days: [mon], start: '20:00', end: '08:00'}]",
       "planning day mon: 20:00–08:00 is not a valid window"},
      {"[{days: [mon], start: '08:00', end: '20:00'}, {days: [tue, mon], start: '09:00', end: "
       "'21:00'}]",
       "planning day mon: listed twice"},
  };
  for (const auto& c : cases) {
    const auto r = parse_planning_window(c.text);
    // An ASSERT leaves the whole test at the first text that is wrongly accepted, because error()
    // may be called only on a failed result.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
}  // namespace brisol::commitments
