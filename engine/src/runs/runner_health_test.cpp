/*
 * Checks how runner schedules read from YAML and run records together give due slots and a status
 * for each. The helpers at the top build the inputs: instants, record timestamps, start and end
 * records, and schedules parsed from YAML text. Most slot tests hand these to runner_slots with a
 * fixed now, so a status follows from how now, the due time and the start lie to each other. The
 * last test runs runner_health over the same kinds of data stored as files in a temporary vault.
 */
#include "runs/runner_health.hpp"

#include <gtest/gtest.h>

#include "support/support.hpp"
#include "text/json_value.hpp"
#include "text/yaml_reader.hpp"

namespace brisol::runs {
namespace {

using namespace std::chrono;
using brisol::testing::TempDir;
using brisol::testing::write_file;

system_clock::time_point health_utc(int y, unsigned mo, unsigned d, int h, int mi, int s = 0) {
  return sys_days{year(y) / month(mo) / day(d)} + hours(h) + minutes(mi) + seconds(s);
}

// Floors to milliseconds, then splits off the day, so the rest is a time of day even before 1970.
// The fraction digits matter: one window case below lies a single millisecond past the deadline.
std::string ts_text(system_clock::time_point t) {
  auto ms = floor<milliseconds>(t);
  auto day_point = floor<days>(ms);
  year_month_day ymd{day_point};
  hh_mm_ss hms{ms - day_point};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%03ldZ",
                static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<long>(hms.hours().count()),
                static_cast<long>(hms.minutes().count()), static_cast<long>(hms.seconds().count()),
                static_cast<long>(hms.subseconds().count()));
  return buf;
}

JsonValue start(std::string runner, std::string run_id, system_clock::time_point at) {
  return {{"phase", "start"}, {"runner", runner}, {"run_id", run_id}, {"ts", ts_text(at)}};
}
// Carries no ts, so an end can only be paired with its start by run_id.
JsonValue end(std::string run_id) { return {{"phase", "end"}, {"run_id", run_id}}; }

std::vector<RunnerSchedule> schedules(std::string_view yaml) {
  auto doc = parse_yaml_document(yaml);
  EXPECT_TRUE(doc.has_value());
  auto s = read_runner_schedules(*doc);
  EXPECT_TRUE(s.has_value()) << s.error();
  return s.value_or(std::vector<RunnerSchedule>{});
}

std::vector<std::string> rows(const std::vector<RunnerSchedule>& s,
                              const std::vector<JsonValue>& records, system_clock::time_point now) {
  auto slots = runner_slots(s, records, now);
  EXPECT_TRUE(slots.has_value()) << slots.error();
  std::vector<std::string> out;
  for (const auto& slot : slots.value_or(std::vector<RunnerSlot>{}))
    out.push_back(format_runner_slot(slot));
  return out;
}

TEST(RunnerHealth, DueTimesOfTheLastDayInAscendingOrder) {
  // 10:00 in Chicago (CDT, UTC-5) on 2026-08-26.
  auto s = schedules(
      "runners:\n  - name: local\n    times: ['20:00', '08:00', '14:00']\n"
      "    tz: America/Chicago\n");
  // The 24 hours before now begin at 2026-08-25T15:00Z. The 14:00 and 20:00 times of the 25th fall
  // inside as 19:00Z and 01:00Z, and 08:00 on the 26th as 13:00Z; 08:00 on the 25th was 13:00Z,
  // which is too old. The YAML lists the times out of order on purpose of the ascending check.
  EXPECT_EQ(rows(s, {}, health_utc(2026, 8, 26, 15, 0)),
            (std::vector<std::string>{"local  due 2026-08-25T19:00:00Z  missing",
                                      "local  due 2026-08-26T01:00:00Z  missing",
                                      "local  due 2026-08-26T13:00:00Z  missing"}));
}

TEST(RunnerHealth, StatusOfOneSlotOverTime) {
  auto s = schedules("runners:\n  - name: local\n    times: ['08:00']\n");
  const auto due = health_utc(2026, 8, 26, 8, 0);
  // ASSERT macros need a function returning void, so this lambda uses EXPECT and returns "none"
  // for an empty result instead of calling front() on it.
  auto status_at = [&](const std::vector<JsonValue>& records, system_clock::time_point now) {
    auto slots = runner_slots(s, records, now);
    EXPECT_TRUE(slots.has_value());
    EXPECT_EQ(slots->size(), 1u);
    return slots->empty() ? std::string("none")
                          : std::string(slot_status_name(slots->front().status));
  };
  const std::string id = "local-2026-08-26T08:00:05Z";
  // No start record: late within the grace period, missing after it.
  EXPECT_EQ(status_at({}, due + minutes(10)), "late");
  EXPECT_EQ(status_at({}, due + minutes(30)), "late");
  EXPECT_EQ(status_at({}, due + minutes(31)), "missing");
  // Started, not ended: late for the grace period after its start, crashed afterwards.
  std::vector<JsonValue> started{start("local", id, due + seconds(5))};
  EXPECT_EQ(status_at(started, due + minutes(30)), "late");
  // The start at 08:00:05 moves the deadline to 08:30:05, so 08:30:00 above is still late and
  // 08:31:00 is past it.
  EXPECT_EQ(status_at(started, due + minutes(31)), "crashed");
  // Started and ended.
  auto finished = started;
  finished.push_back(end(id));
  EXPECT_EQ(status_at(finished, due + minutes(40)), "seen");
  // An end record alone (a run whose caller wrote no start record) is not seen.
  EXPECT_EQ(status_at({end(id)}, due + minutes(40)), "missing");
  // Two starts in the window, one ended: seen whatever their order.
  std::vector<JsonValue> two{start("local", "a", due - minutes(1)), start("local", "b", due),
                             end("a")};
  EXPECT_EQ(status_at(two, due + hours(2)), "seen");
  // Now the run started at 08:00 is the ended one, not that of 07:59, so neither the first nor the
  // last start alone may decide the status.
  two.back() = end("b");
  EXPECT_EQ(status_at(two, due + hours(2)), "seen");
  // The runner name is compared exactly.
  EXPECT_EQ(status_at({start("Local", id, due), end(id)}, due + hours(2)), "missing");
  // An unreadable ts never matches.
  EXPECT_EQ(status_at({{{"phase", "start"}, {"runner", "local"}, {"run_id", id}, {"ts", "soon"}},
                       end(id)},
                      due + hours(2)),
            "missing");
}

// With 10 minutes of grace the window runs from 07:55:00 to 08:10:00, both ends included; 07:54:59
// and 08:10:00.001 fall outside. Each case has a matching end and is looked at an hour after the
// due time, so a start outside the window leaves the slot missing rather than late.
TEST(RunnerHealth, StartWindowOpensFiveMinutesBeforeAndClosesAtTheGraceDeadline) {
  auto s = schedules("runners:\n  - name: local\n    times: ['08:00']\n    grace_minutes: 10\n");
  const auto due = health_utc(2026, 8, 26, 8, 0);
  struct Case {
    system_clock::duration offset;
    SlotStatus expected;
  } cases[] = {
      {-minutes(5), SlotStatus::Seen},
      {-minutes(5) - seconds(1), SlotStatus::Missing},
      {minutes(10), SlotStatus::Seen},
      {minutes(10) + milliseconds(1), SlotStatus::Missing},
  };
  for (const auto& c : cases) {
    auto slots = runner_slots(s, {start("local", "r", due + c.offset), end("r")}, due + hours(1));
    ASSERT_TRUE(slots.has_value());
    EXPECT_EQ(slots->front().status, c.expected) << c.offset.count();
  }
}

TEST(RunnerHealth, DaylightSavingGapMovesForwardAndFoldTakesTheEarlierInstant) {
  auto s = schedules(
      "runners:\n  - name: r\n    times: ['02:30']\n    tz: America/New_York\n"
      "  - name: f\n    times: ['01:30']\n    tz: America/New_York\n");
  // New York clocks jump from 02:00 to 03:00 on this date, so 02:30 does not exist. Read with the
  // offset before the jump, UTC-5, it becomes 07:30Z.
  auto gap = runner_slots({s[0]}, {}, health_utc(2026, 3, 8, 12, 0));
  ASSERT_TRUE(gap.has_value());
  ASSERT_EQ(gap->size(), 1u);
  EXPECT_EQ(gap->front().due, "2026-03-08T07:30:00Z");  // 02:30 EST, shown as 03:30 EDT
  // Clocks go back from 02:00 to 01:00 on this date, so 01:30 comes at 05:30Z and again at 06:30Z.
  // Both lie before now, yet the time must give one slot.
  auto fold = runner_slots({s[1]}, {}, health_utc(2026, 11, 1, 12, 0));
  ASSERT_TRUE(fold.has_value());
  ASSERT_EQ(fold->size(), 1u);
  EXPECT_EQ(fold->front().due, "2026-11-01T05:30:00Z");  // 01:30 EDT, the first of the two
}

// One bad entry fails the whole read. The long minute count equals 9223372036854775860 seconds,
// just above the signed 64-bit maximum of 9223372036854775807, and gets the same error as a word.
// An explicit null is refused too, whereas a missing key takes the default.
TEST(RunnerHealth, ScheduleErrors) {
  struct Case {
    std::string_view yaml, error;
  } cases[] = {
      {"runners:\n  - local\n", "a runners.yaml entry is not a mapping"},
      {"runners:\n  - times: ['08:00']\n", "a runners.yaml entry has no name"},
      {"runners:\n  - name: a\n    grace_minutes: soon\n", "grace_minutes for a is not an int"},
      {"runners:\n  - name: a\n    grace_minutes: 153722867280912931\n",
       "grace_minutes for a is not an int"},
      {"runners:\n  - name: a\n    grace_minutes: 1.0e300\n", "grace_minutes for a is not an int"},
      {"runners:\n  - name: a\n    grace_minutes: ~\n", "grace_minutes for a is not an int"},
  };
  for (const auto& c : cases) {
    auto doc = parse_yaml_document(c.yaml);
    ASSERT_TRUE(doc.has_value()) << c.yaml;
    auto s = read_runner_schedules(*doc);
    ASSERT_FALSE(s.has_value()) << c.yaml;
    EXPECT_EQ(s.error(), c.error);
  }
}

// Numbers and text are converted where possible: the quoted '45' is read as 45, 12.9 is cut to 12
// and the number 7 becomes a name.
TEST(RunnerHealth, ScheduleValuesAndDefaults) {
  auto s = schedules(
      "runners:\n  - name: a\n    grace_minutes: '45'\n  - name: 7\n    times: 08:00\n"
      "    grace_minutes: 12.9\n  - name: c\n    times: []\n    tz: Europe/Berlin\n");
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].grace_minutes, 45);
  EXPECT_EQ(s[0].tz, "UTC");
  EXPECT_TRUE(s[0].times.empty());
  EXPECT_EQ(s[1].name, "7");
  EXPECT_TRUE(s[1].times.empty());  // not a list: no times
  EXPECT_EQ(s[1].grace_minutes, 12);
  EXPECT_EQ(s[2].tz, "Europe/Berlin");
  // None of the three has a usable time, through a missing key, a plain value and an empty list,
  // which gives no slots and no error.
  EXPECT_TRUE(rows(s, {}, health_utc(2026, 8, 26, 12, 0)).empty());

  for (std::string_view doc : {"", "- a\n", "runners: 3\n", "other: 1\n"}) {
    auto parsed = parse_yaml_document(doc);
    ASSERT_TRUE(parsed.has_value());
    auto none = read_runner_schedules(*parsed);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty()) << doc;
  }
}

TEST(RunnerHealth, RunnerTimesAndZonesAreChecked) {
  struct Case {
    std::string_view text;
    // Empty means the text must be refused. Single digits, spaces around the parts and a plus sign
    // pass; a third part, an empty part, a hex prefix and values beyond 23 or 59 do not.
    std::optional<std::pair<int, int>> parsed;
  } cases[] = {
      {"08:00", std::pair{8, 0}},
      {"8:5", std::pair{8, 5}},
      {" 7 : 05 ", std::pair{7, 5}},
      {"+9:00", std::pair{9, 0}},
      {"23:59", std::pair{23, 59}},
      {"08:00:00", {}},
      {"24:00", {}},
      {"8h", {}},
      {"08:60", {}},
      {"-1:00", {}},
      {"300:00", {}},
      {":30", {}},
      {"8:", {}},
      {"0x8:00", {}},
  };
  for (const auto& c : cases) {
    auto t = parse_runner_time(c.text);
    // Stops the test on a mismatch, so *c.parsed below is read only when it holds a value.
    ASSERT_EQ(t.has_value(), c.parsed.has_value()) << c.text;
    if (t) {
      EXPECT_EQ(std::pair(t->hour, t->minute), *c.parsed) << c.text;
    }
  }
  // A schedule holds its times as text until runner_slots parses them. One bad time fails the
  // whole call, though the 08:00 before it is valid; the bad zone of b below does the same to
  // runner a.
  auto bad_time = runner_slots({{.name = "a", .times = {"08:00", "24:00"}}}, {},
                               health_utc(2026, 8, 26, 12, 0));
  ASSERT_FALSE(bad_time.has_value());
  EXPECT_EQ(bad_time.error(), "bad runner time 24:00");
  auto bad_zone = runner_slots(
      {{.name = "a", .times = {"08:00"}}, {.name = "b", .times = {"08:00"}, .tz = "Mars/Base"}}, {},
      health_utc(2026, 8, 26, 12, 0));
  ASSERT_FALSE(bad_zone.has_value());
  EXPECT_EQ(bad_zone.error(), "unknown time zone Mars/Base for runner b");
}

TEST(RunnerHealth, RecordTimestampsNeedAZoneDesignator) {
  auto micros = [](system_clock::time_point t) { return floor<microseconds>(t); };
  EXPECT_EQ(parse_record_ts("2026-08-26T08:00:05.123Z"),
            micros(health_utc(2026, 8, 26, 8, 0, 5) + milliseconds(123)));
  EXPECT_EQ(parse_record_ts("2026-08-26T10:00:05+02:00"), micros(health_utc(2026, 8, 26, 8, 0, 5)));
  EXPECT_EQ(parse_record_ts("2026-08-26 03:00:05-05:00"), micros(health_utc(2026, 8, 26, 8, 0, 5)));
  for (std::string_view bad : {"2026-08-26T08:00:05", "2026-08-26", "2026-02-30T08:00:00Z",
                               "2026-08-26T08:00Z", "2026-08-26T08:00:05Zjunk"}) {
    EXPECT_FALSE(parse_record_ts(bad).has_value()) << bad;
  }
}

TEST(RunnerHealth, RowsPadTheRunnerToSixCharacters) {
  EXPECT_EQ(format_runner_slot({"ab", "2026-08-26T08:00:00Z", SlotStatus::Late}),
            "ab     due 2026-08-26T08:00:00Z  late");
  EXPECT_EQ(format_runner_slot({"nightly", "2026-08-26T08:00:00Z", SlotStatus::Crashed}),
            "nightly due 2026-08-26T08:00:00Z  crashed");
  // The name is five bytes but three characters, so three spaces of padding and one separator
  // follow it. Counting bytes would leave only two spaces.
  EXPECT_EQ(format_runner_slot({"\xc3\xa9t\xc3\xa9", "X", SlotStatus::Seen}),
            "\xc3\xa9t\xc3\xa9    due X  seen");
}

TEST(RunnerHealth, ReadsTheVaultScheduleAndLedger) {
  TempDir vault;
  const auto now = health_utc(2026, 8, 26, 8, 20);
  // Without a schedule file, or with a broken one: no runners and no error.
  auto none = runner_health(vault.path(), now);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  write_file(vault / "config/runners.yaml", "runners: [name: a\n");
  ASSERT_TRUE(runner_health(vault.path(), now).has_value());

  write_file(vault / "config/runners.yaml", "runners:\n  - name: local\n    times: ['08:00']\n");
  write_file(vault / "state/runs/2026-08-26.jsonl",
             "{\"phase\": \"start\", \"run_id\": \"local-2026-08-26T08:00:05Z\", \"runner\": "
             "\"local\", \"seq\": 1, \"ts\": \"2026-08-26T08:00:05.000Z\"}\r\n"
             "not json\r\n");
  // At 08:20 the run started at 08:00:05 is within the default grace and has no end, so it is
  // late. The line that is not JSON must not cost the record before it.
  auto slots = runner_health(vault.path(), now);
  ASSERT_TRUE(slots.has_value());
  ASSERT_EQ(slots->size(), 1u);
  EXPECT_EQ(slots->front().status, SlotStatus::Late);
  write_file(vault / "state/runs/2026-08-27.jsonl",
             "{\"phase\": \"end\", \"run_id\": \"local-2026-08-26T08:00:05Z\", \"seq\": 2, "
             "\"ts\": \"2026-08-27T00:00:00.000Z\"}\r\n");
  // The end record sits in the next day's file, as for a run that passes midnight, so pairing must
  // work across day files.
  slots = runner_health(vault.path(), now);
  ASSERT_TRUE(slots.has_value());
  EXPECT_EQ(slots->front().status, SlotStatus::Seen);

  // A day file that cannot be read may hold a run: no slot is told missing from the rest.
  std::filesystem::create_directories(vault / "state/runs/2026-08-25.jsonl");
  // A folder now has the name of a day file and cannot be read as one. The call fails although the
  // other two files gave a seen slot just before.
  slots = runner_health(vault.path(), now);
  ASSERT_FALSE(slots.has_value());
  EXPECT_TRUE(slots.error().starts_with("state/runs/2026-08-25.jsonl unreadable ("))
      << slots.error();
}

}  // namespace
}  // namespace brisol::runs
