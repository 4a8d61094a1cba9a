// Whole-process runs of `rank` over weeks of a student's calendar: the series file kept, ended
// and forgotten as a loopback feed drops its weekly series, and the day's capacity shaped by
// confirmed commitments, the planning-day window and the calendar series.
#include <gtest/gtest.h>

#include <string>

#include "support/fake_service.hpp"
#include "support/rank_process.hpp"
#include "support/support.hpp"

namespace brisol::testing {
namespace {

// Monday 2026-03-02: a weekly lab every Monday 09:00-10:00 from that day.
const std::string kWeeklyLab =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
    "BEGIN:VEVENT\r\nUID:lab\r\nSUMMARY:Chem lab\r\nLOCATION:Room 12\r\n"
    "DTSTART;TZID=America/Chicago:20260302T090000\r\n"
    "DTEND;TZID=America/Chicago:20260302T100000\r\n"
    "RRULE:FREQ=WEEKLY\r\nEND:VEVENT\r\n"
    "END:VCALENDAR\r\n";
const std::string kEmptyCalendar = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n";

struct SeriesVault {
  TempDir dir;
  fs::path vault = dir / "vault";
  fs::path series_file = vault / "state/calendar-series.json";
  FakeService server;
  SeriesVault() {
    copy_tree(source_dir() / "engine/tests/fixtures/calendar/vault", vault);
    write_file(vault / "config/ingest.yaml",
               "timezone: America/Chicago\ncalendars:\n  - name: school\n    ics_url: " +
                   server.base_url() + "/school.ics\n");
  }
  ProcessResult rank(const std::string& date) const {
    return run_rank(vault, date,
                    RunOptions{.faketime = date + " 07:00:00", .tz = "America/Chicago"});
  }
  std::string capacity() const {
    for (const auto& line : lines_of(read_file(vault / "state/today.md"))) {
      const auto at = line.find("Capacity today: ");
      if (at != std::string::npos) return line.substr(at);
    }
    return "(none)";
  }
};

std::string golden(std::string_view name) {
  return read_file(source_dir() / "engine/tests/fixtures/series" / name);
}

TEST(SeriesRank, TheSeriesFileOverSixWeeks) {
  SeriesVault v;
  v.server.reply("/school.ics", FakeReply::text(kWeeklyLab));
  auto r = v.rank("2026-03-02");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(v.series_file), golden("day-0.json"));

  // The same reads again: same text, the file is not touched.
  const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(v.series_file, stamp);
  r = v.rank("2026-03-02");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(fs::last_write_time(v.series_file), stamp);

  // A run whose every fetch fails leaves the file alone.
  v.server.reply("/school.ics", FakeReply::text("down", 500));
  r = v.rank("2026-03-05");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(fs::last_write_time(v.series_file), stamp);
  EXPECT_EQ(read_file(v.series_file), golden("day-0.json"));

  // The feed drops the series: kept through day 13, ended on day 14, forgotten after four weeks.
  v.server.reply("/school.ics", FakeReply::text(kEmptyCalendar));
  const struct {
    const char* date;
    const char* file;
  } steps[] = {{"2026-03-15", "day-13.json"},
               {"2026-03-16", "day-14.json"},
               {"2026-04-12", "day-41.json"},
               {"2026-04-13", "day-42.json"}};
  for (const auto& step : steps) {
    r = v.rank(step.date);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(v.series_file), golden(step.file)) << step.date;
  }
}

TEST(SeriesRank, CommitmentsWindowAndSeriesShapeTheDay) {
  SeriesVault v;
  write_file(v.vault / "config/ingest.yaml", "timezone: America/Chicago\n");
  auto r = v.rank("2026-03-02");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(v.capacity(), "Capacity today: 10h · 1 active");

  // A hard commitment Monday and Wednesday 09:00-10:00, office hours (optional) at noon and a
  // planning day from 07:00 to 21:00 on Mondays.
  write_file(v.vault / "commitments/chem.md",
             "---\nstatus: confirmed\nkind: lab\ntitle: Chem lab\nlevel: hard\n"
             "source_uid: ics-series:lab\n"
             "meets:\n  - {days: [mon, wed], start: '09:00', end: '10:00'}\n---\n");
  write_file(v.vault / "commitments/office-hours.md",
             "---\nstatus: confirmed\nkind: office-hours\ntitle: Office hours\n"
             "meets:\n  - {days: [mon], start: '12:00', end: '13:00'}\n---\n");
  write_file(v.vault / "commitments/planning-day.md",
             "---\nstatus: confirmed\nkind: planning-day\ntitle: Planning day\n"
             "source_uid: window:default\n"
             "window:\n  - {days: [mon], start: '07:00', end: '21:00'}\n---\n");
  r = v.rank("2026-03-02");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(v.capacity(), "Capacity today: 13h · 1 active");

  // The series of that commitment now meets 11:00-12:30: inside its 28 days its instances
  // replace the weekly block (the feed's event is the same busy time).
  v.server.reply("/school.ics",
                 FakeReply::text("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
                                 "BEGIN:VEVENT\r\nUID:lab\r\nSUMMARY:Chem lab\r\n"
                                 "DTSTART;TZID=America/Chicago:20260302T110000\r\n"
                                 "DTEND;TZID=America/Chicago:20260302T123000\r\n"
                                 "RRULE:FREQ=WEEKLY\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"));
  write_file(v.vault / "config/ingest.yaml",
             "timezone: America/Chicago\ncalendars:\n  - name: school\n    ics_url: " +
                 v.server.base_url() + "/school.ics\n");
  r = v.rank("2026-03-02");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(v.capacity(), "Capacity today: 12.5h · 1 active");
}

}  // namespace
}  // namespace brisol::testing
