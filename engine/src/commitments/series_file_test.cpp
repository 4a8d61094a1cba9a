/*
 * Exercises the series file on disk, each test in a temporary vault of its own. The tests call
 * update_series_file with made-up reads and run dates counted from one fixed day, then look at the
 * returned file, the warnings or the stored text. State passes from one call to the next only
 * through the vault, so the steps of the lifecycle test build on each other and cannot be
 * reordered. The table of malformed files works differently: it edits one valid text and expects a
 * particular reason for each edit.
 */
#include "commitments/series_file.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/support.hpp"
#include "support/test_dates.hpp"
#include "text/canonical_json.hpp"

namespace brisol::commitments {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A Monday, in line with the "mon" in the helper series below.
const Date kD = ymd(2026, 3, 2);

Date day_after(int n) { return *add_days(kD, n); }

// The calendar may stay empty because an update fills it in from the read. last_seen is left unset
// for the same reason. The second instance, on day 7, is what an ended entry later reports as the
// last one.
brisol::calendar::CalendarSeries series(std::string uid, std::string calendar = "") {
  brisol::calendar::CalendarSeries s;
  s.source_uid = std::move(uid);
  s.calendar = std::move(calendar);
  s.title = "Lecture";
  s.rule = brisol::calendar::SeriesRule{"WEEKLY", 1, std::nullopt, std::nullopt};
  s.has_master = true;
  s.first = kD;
  s.instances = {{kD, hm(9, 0), hm(10, 0)}, {day_after(7), hm(9, 0), hm(10, 0)}};
  s.meets = {brisol::calendar::MeetsEntry{{"mon"}, hm(9, 0), hm(10, 0)}};
  return s;
}

// Replaces the whole configuration of the vault, which the lifecycle test uses to take feeds away.
// The entries must come with their own indentation and line ends.
void configure(const TempDir& vault, std::string_view calendars) {
  write_file(vault / "config/ingest.yaml", "calendars:\n" + std::string(calendars));
}

TEST(SeriesFile, WrittenCanonicallyAndReadBack) {
  TempDir vault;
  configure(vault, "  - {name: school, ics_url: 'https://example.edu/a.ics'}\n");
  brisol::calendar::CalendarSeries full = series("ics-series:b");
  full.title = "Café — lab";
  // The largest interval the reader accepts, so a narrower or signed type on the way out or back
  // would show up here.
  full.rule = brisol::calendar::SeriesRule{"WEEKLY", 4294967295u, 12u, day_after(30)};
  full.until = day_after(30);
  full.where = "Room 2";
  full.event_type = "default";
  full.rdate = full.unsupported = true;
  // Adds an all-day instance, whose two times have to come back as empty.
  full.instances.push_back({day_after(14), std::nullopt, std::nullopt});
  const SeriesFileRead merged = update_series_file(
      vault.path(), {{"school", {full, series("ics-series:a"), series("ics-series:a")}}}, kD);
  EXPECT_TRUE(merged.warnings.empty());
  // Three series went in, two with the same uid; the repeat is dropped. Although "b" was given
  // first, "a" comes out first.
  ASSERT_EQ(merged.file.series.size(), 2u);
  EXPECT_EQ(merged.file.series[0].source_uid, "ics-series:a");
  EXPECT_EQ(merged.file.series[1].calendar, "school");
  EXPECT_EQ(merged.file.series[1].last_seen, kD);

  const std::string text = read_file(vault / "state/calendar-series.json");
  // The exact start of the text is fixed, with its key order and spacing, because a change in
  // either would make existing files differ from freshly rendered text and be rewritten.
  EXPECT_TRUE(text.starts_with(R"({"calendars": {"school": "2026-03-02"}, "ended": {}, )"
                               R"("series": [{"calendar": "school", "event_type": null, )"
                               R"("first": "2026-03-02", "has_master": true, "instances": )"
                               R"([["2026-03-02", "09:00", "10:00"], ["2026-03-09", "09:00", )"
                               R"("10:00"]], "last_seen": "2026-03-02", "meets": [{"days": )"
                               R"(["mon"], "end": "10:00", "start": "09:00"}], "rdate": false, )"
                               R"("rule": {"count": null, "freq": "WEEKLY", "interval": 1, )"
                               R"("until": null}, "source_uid": "ics-series:a")"))
      << text;
  EXPECT_NE(text.find(R"(["2026-03-16", null, null])"), std::string::npos);
  // Characters outside ASCII are written as they are, not as escapes.
  EXPECT_NE(text.find("\"Café — lab\""), std::string::npos);
  EXPECT_TRUE(text.ends_with("}\n"));
  const auto back = parse_series_file(vault.path());
  ASSERT_TRUE(back) << back.error().reason;
  // Compares whole files, so a field that is written but not read back, or the reverse, makes this
  // fail once it is set in one of the series.
  EXPECT_EQ(*back, merged.file);
}

// A valid file with one series; each case replaces one piece of it.
std::string file_with(std::string_view series_text,
                      std::string_view calendars = R"({"s": "2026-03-02"})",
                      std::string_view ended = "{}") {
  // The doubled braces are how fmt prints a single literal brace.
  return fmt::format(R"({{"calendars": {}, "ended": {}, "series": [{}]}})", calendars, ended,
                     series_text);
}

// Holds one series object, not a whole file; file_with puts it into one. The replacements below
// search for exact pieces of this text, so changing its spacing or key order breaks them.
constexpr std::string_view kGoodSeriesFile =
    R"({"calendar": "s", "event_type": null, "first": null, "has_master": true, "instances": )"
    R"([["2026-03-02", "09:00", "10:00"]], "last_seen": null, "meets": [{"days": ["mon"], "end": )"
    R"("10:00", "start": "09:00"}], "rdate": false, "rule": {"count": null, "freq": "WEEKLY", )"
    R"("interval": 1, "until": null}, "source_uid": "u", "title": "T", "unsupported": false, )"
    R"("until": null, "where": null})";

// Changes only the first match. `"until": null` occurs twice, for instance, first in the rule and
// then in the series, so the case for it includes the interval to show which one is meant.
std::string replaced(std::string_view from, std::string_view to) {
  std::string s(kGoodSeriesFile);
  const auto at = s.find(from);
  // Reports a piece that is not found; the replace call below then throws, since npos lies beyond
  // the end of the string.
  EXPECT_NE(at, std::string::npos) << from;
  return s.replace(at, from.size(), to);
}

// Each text has a single problem, so the expected reason does not depend on the order of the
// checks. Where a value is swapped for one of another kind, an extra key "x" takes over the rest
// of the old value. The text thus stays valid JSON and gets as far as the check in question.
TEST(SeriesFile, EveryReasonAFileIsMalformed) {
  struct Case {
    std::string text;
    std::string reason;
  } cases[] = {
      {"not json", "not JSON"},
      {"\xff{}", "not UTF-8"},
      {"[]", "not an object"},
      {R"({"ended": {}, "series": []})", "no calendars"},
      {file_with(kGoodSeriesFile, R"({"s": null})"), "bad calendar date"},
      {file_with(kGoodSeriesFile, R"({"s": "2026-02-30"})"), "bad calendar date"},
      {file_with(kGoodSeriesFile, R"({})", "[]"), "no ended"},
      {file_with(kGoodSeriesFile, "{}", R"({"u": {"calendar": "s"}})"), "bad ended"},
      {file_with(kGoodSeriesFile, "{}",
                 R"({"u": {"calendar": "s", "dropped": "2026-03-01", "until": 5}})"),
       "bad ended"},
      {R"({"calendars": {}, "ended": {}, "series": {}})", "no series"},
      {file_with(replaced(R"("rule": {)", R"("rule": 1, "x": {)")), "no rule"},
      {file_with(replaced(R"("instances": [[)", R"("instances": {}, "x": [[)")), "no instances"},
      {file_with(replaced(R"("09:00", "10:00"]])", R"("09:00", null]])")), "bad instance"},
      {file_with(replaced(R"("09:00", "10:00"]])", R"("09:00", "10:00", 1]])")), "bad instance"},
      {file_with(replaced(R"("meets": [)", R"("meets": null, "x": [)")), "no meets"},
      {file_with(replaced(R"(["mon"])", R"(["monday"])")), "bad meets"},
      {file_with(replaced(R"("end": "10:00", "start")", R"("end": "25:00", "start")")),
       "bad meets"},
      {file_with(replaced(R"("source_uid": "u")", R"("source_uid": null)")), "no source_uid"},
      {file_with(replaced(R"("calendar": "s")", R"("calendar": 3)")), "bad calendar"},
      {file_with(replaced(R"("title": "T", )", "")), "no title"},
      {file_with(replaced(R"("where": null)", R"("where": [])")), "bad where"},
      {file_with(replaced(R"("event_type": null)", R"("event_type": false)")), "bad event_type"},
      {file_with(replaced(R"("freq": "WEEKLY", )", "")), "no freq"},
      {file_with(replaced(R"("freq": "WEEKLY")", R"("freq": 7)")), "bad freq"},
      {file_with(replaced(R"("interval": 1, )", "")), "no interval"},
      {file_with(replaced(R"("interval": 1)", R"("interval": null)")), "no interval"},
      {file_with(replaced(R"("interval": 1)", R"("interval": 4294967296)")), "bad interval"},
      {file_with(replaced(R"("interval": 1)", R"("interval": -1)")), "bad interval"},
      {file_with(replaced(R"("interval": 1)", R"("interval": 1.0)")), "bad interval"},
      {file_with(replaced(R"("interval": 1, "until": null)", R"("interval": 1, "until": "x")")),
       "bad until"},
      {file_with(replaced(R"("count": null)", R"("count": -3)")), "bad count"},
      {file_with(replaced(R"("has_master": true, )", "")), "bad has_master"},
      {file_with(replaced(R"("rdate": false)", R"("rdate": 0)")), "bad rdate"},
      {file_with(replaced(R"("first": null)", R"("first": "2026-3-2")")), "bad first"},
      {file_with(replaced(R"("last_seen": null)", R"("last_seen": 20260302)")), "bad last_seen"},
  };
  TempDir vault;
  for (const auto& c : cases) {
    write_file(vault / "state/calendar-series.json", c.text);
    const auto r = parse_series_file(vault.path());
    // Stops the test here because error() may not be called on a result that holds a value.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, SeriesFileError::Kind::kMalformed) << c.text;
    EXPECT_EQ(r.error().reason, c.reason) << c.text;
  }
  // The unedited text has to parse, or the failures above would prove nothing about the edits.
  write_file(vault / "state/calendar-series.json", file_with(kGoodSeriesFile));
  const auto good = parse_series_file(vault.path());
  ASSERT_TRUE(good) << good.error().reason;
  EXPECT_EQ(good->series.at(0).rule.interval, 1u);

  write_file(vault / "state/calendar-series.json", "not json");
  EXPECT_EQ(read_series_file(vault.path()).warnings,
            (std::vector<std::string>{"series file: state/calendar-series.json malformed (not "
                                      "JSON); starting empty"}));
}

TEST(SeriesFile, MalformedIsRebuiltAndUnreadableIsLeftAlone) {
  TempDir vault;
  configure(vault, "  - {name: school, ics_url: 'https://example.edu/a.ics'}\n");
  // The broken text is reported, yet the update replaces it with a valid file holding the series
  // just read.
  write_file(vault / "state/calendar-series.json", "not json");
  SeriesFileRead r = update_series_file(vault.path(), {{"school", {series("u")}}}, kD);
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"series file: state/calendar-series.json "
                                                  "malformed (not JSON); starting empty"}));
  EXPECT_EQ(parse_series_file(vault.path())->series.size(), 1u);

  fs::remove(vault / "state/calendar-series.json");
  // A directory in place of the file gives a read error other than "not found", so it counts as
  // unreadable and not as missing.
  fs::create_directories(vault / "state/calendar-series.json");
  r = update_series_file(vault.path(), {{"school", {series("u")}}}, kD);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_TRUE(r.warnings[0].starts_with("series file: state/calendar-series.json unreadable ("))
      << r.warnings[0];
  EXPECT_TRUE(r.warnings[0].ends_with("); not written this run")) << r.warnings[0];
  EXPECT_EQ(r.file.series.size(), 1u);  // the merge is still handed back
  EXPECT_TRUE(fs::is_directory(vault / "state/calendar-series.json"));
  // The same error with another ending: this function never writes, so it speaks only of reading.
  const SeriesFileRead read = read_series_file(vault.path());
  ASSERT_EQ(read.warnings.size(), 1u);
  EXPECT_TRUE(read.warnings[0].ends_with("); read as empty"));
}

TEST(SeriesFile, NothingReadNothingWrittenAndUnchangedTextNotRewritten) {
  TempDir vault;
  configure(vault, "  - {name: school, ics_url: 'https://example.edu/a.ics'}\n");
  // No calendar was read, so not even an empty file is created.
  SeriesFileRead r = update_series_file(vault.path(), {}, kD);
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_FALSE(fs::exists(vault / "state/calendar-series.json"));

  update_series_file(vault.path(), {{"school", {series("u")}}}, kD);
  const fs::path file = vault / "state/calendar-series.json";
  // A whole second: Windows keeps file times in 100 ns ticks and would round finer stamps.
  const auto stamp = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() -
                                                              std::chrono::hours(1));
  // Sets the file time an hour back, so that a rewrite would show even if it happened within the
  // same clock tick.
  fs::last_write_time(file, stamp);
  // Same day and same reads give the same text, so the file must not be touched.
  update_series_file(vault.path(), {{"school", {series("u")}}}, kD);
  EXPECT_EQ(fs::last_write_time(file), stamp);
  // A day later the read date and last_seen move on, which is enough to change the text.
  update_series_file(vault.path(), {{"school", {series("u")}}}, day_after(1));
  EXPECT_NE(fs::last_write_time(file), stamp);
}

TEST(SeriesFile, LifecycleOfMissingSeriesAndCalendars) {
  TempDir vault;
  configure(vault,
            "  - {name: school, ics_url: 'https://example.edu/a.ics'}\n"
            "  - {name: work, ics_url: 'https://example.edu/w.ics'}\n"
            "  - {name: google, ics_url: 'cloud:google'}\n");
  brisol::calendar::CalendarSeries until = series("lecture");
  // Set only so that the ended entry can be seen to carry this date over.
  until.until = day_after(20);
  // The setup covers different fates: "school" is configured and read, "google:me" is covered only
  // by the cloud:google feed, and "old" is read once but not configured. "work" is configured but
  // not read yet.
  update_series_file(vault.path(),
                     {{"school", {until, series("moving")}},
                      {"google:me", {series("gcal")}},
                      {"old", {series("old-series")}}},
                     kD);

  // 13 days on, only "school" and "work" are read; "moving" now lives on "work".
  SeriesFile f = update_series_file(vault.path(), {{"school", {}}, {"work", {series("moving")}}},
                                    day_after(13))
                     .file;
  std::vector<std::string> keys;
  for (const auto& s : f.series) keys.push_back(s.source_uid + "@" + s.calendar);
  // "moving" appears twice: the copy on "work" is fresh, while the one on "school" was last seen
  // 13 days ago and is still within its time.
  EXPECT_EQ(keys, (std::vector<std::string>{"gcal@google:me", "lecture@school", "moving@school",
                                            "moving@work", "old-series@old"}));
  EXPECT_TRUE(f.ended.empty());

  // The 14th day: "lecture" ends; the copy of "moving" left on "school" goes without an ended
  // entry; the unconfigured "old" calendar and its series are forgotten; the "google:" calendar
  // stays while a cloud:google feed is configured.
  f = update_series_file(vault.path(), {{"school", {}}, {"work", {series("moving")}}},
                         day_after(14))
          .file;
  keys.clear();
  for (const auto& s : f.series) keys.push_back(s.source_uid + "@" + s.calendar);
  // "gcal" is as old as the others but its calendar was not read, so its age does not count while
  // the feed is configured.
  EXPECT_EQ(keys, (std::vector<std::string>{"gcal@google:me", "moving@work"}));
  // The fields are the calendar, the drop date on day 14, the last instance on day 7 and the
  // series' own end on day 20.
  EXPECT_EQ(f.ended,
            (std::map<std::string, EndedSeries>{
                {"lecture", EndedSeries{"school", day_after(14), day_after(7), day_after(20)}}}));
  EXPECT_FALSE(f.calendars.contains("old"));
  // The date is not moved forward for a calendar that was not read.
  EXPECT_EQ(f.calendars.at("google:me"), kD);

  // Kept 27 days after it was dropped, gone at 28.
  f = update_series_file(vault.path(), {{"school", {}}}, day_after(14 + 27)).file;
  // The drop date is day 14, so day 41 is exactly 27 days later, the last day on which the entry
  // is kept.
  EXPECT_TRUE(f.ended.contains("lecture"));
  f = update_series_file(vault.path(), {{"school", {}}}, day_after(14 + 28)).file;
  EXPECT_FALSE(f.ended.contains("lecture"));

  // Without the cloud:google feed the "google:" calendar counts as unconfigured.
  configure(vault, "  - {name: school, ics_url: 'https://example.edu/a.ics'}\n");
  // "google:me" was last read 43 days ago. With the feed gone its age counts again, so both the
  // calendar and its series are dropped.
  f = update_series_file(vault.path(), {{"school", {}}}, day_after(14 + 29)).file;
  EXPECT_FALSE(f.calendars.contains("google:me"));
  for (const auto& s : f.series) EXPECT_NE(s.calendar, "google:me");
}

// Follows one series out and back: read on the first day, ended on day 14 and read again on day
// 15.
TEST(SeriesFile, ReappearingSeriesLeavesEnded) {
  TempDir vault;
  configure(vault, "  - {name: school, ics_url: 'https://example.edu/a.ics'}\n");
  update_series_file(vault.path(), {{"school", {series("u")}}}, kD);
  SeriesFile f = update_series_file(vault.path(), {{"school", {}}}, day_after(14)).file;
  ASSERT_TRUE(f.ended.contains("u"));
  f = update_series_file(vault.path(), {{"school", {series("u")}}}, day_after(15)).file;
  // Being read again removes the entry at once, well before its four weeks are over.
  EXPECT_TRUE(f.ended.empty());
  ASSERT_EQ(f.series.size(), 1u);
  // The series starts afresh with the new date, so it would again have to be missing for 14 days
  // before it ends.
  EXPECT_EQ(f.series[0].last_seen, day_after(15));
}

}  // namespace
}  // namespace brisol::commitments
