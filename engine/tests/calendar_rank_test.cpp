// Whole-process runs of `rank` that read calendar feeds from a loopback HTTP server, under a
// pinned clock and zone: state/calendar.md byte for byte, the day file's schedule and capacity,
// and the snapshot fallback when a feed fails.
#include <gtest/gtest.h>

#include <string>

#include "support/fake_service.hpp"
#include "support/rank_process.hpp"
#include "support/support.hpp"
#include "text/json_value.hpp"

namespace brisol::testing {
namespace {

// Each test builds a fresh vault, points its config/ingest.yaml at addresses on a fake server,
// runs the engine as a separate process and then reads the files and output it left. The feeds,
// the expected snapshot lines and the capacity figure are tied to each other by this clock and
// zone, so changing one means recomputing the rest. Chicago is six hours behind UTC on this date,
// and summer time starts on 2025-03-09, between the two shifts of the work feed.
const RunOptions kPinned{.faketime = "2025-03-04 07:00:00", .tz = "America/Chicago"};

constexpr std::string_view kHeader =
    "# Calendar snapshot — rewritten on every successful fetch; fallback source when a feed is "
    "unreachable.\r\n";

// Covers three forms of start time. The fair has a bare date and no end, so it lasts one day and
// is listed up to the exclusive end 2025-03-05. The lecture is in UTC: 15:30Z less six hours is
// 09:30. The lab names its zone and crosses midnight.
const std::string kSchool =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
    "BEGIN:VEVENT\r\nUID:fair\r\nSUMMARY:Career fair\r\nDTSTART;VALUE=DATE:20250304\r\n"
    "END:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:cs101\r\nSUMMARY:CS 101 Lecture\r\nDTSTART:20250304T153000Z\r\n"
    "DTEND:20250304T164500Z\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:lab\r\nSUMMARY:Night lab\r\n"
    "DTSTART;TZID=America/Chicago:20250304T220000\r\n"
    "DTEND;TZID=America/Chicago:20250305T010000\r\nEND:VEVENT\r\n"
    "END:VCALENDAR\r\n";

// The zone is a quoted Windows name rather than an IANA one, and must still resolve to Chicago
// time. COUNT=2 includes the first shift, giving 03-05 and 03-12; the second falls after the
// clocks change and must stay at 17:00 local time.
const std::string kWork =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
    "BEGIN:VEVENT\r\nUID:shift\r\nSUMMARY:Shift\r\n"
    "DTSTART;TZID=\"Central Standard Time\":20250305T170000\r\n"
    "DTEND;TZID=\"Central Standard Time\":20250305T210000\r\n"
    "RRULE:FREQ=WEEKLY;COUNT=2\r\nEND:VEVENT\r\n"
    "END:VCALENDAR\r\n";

struct CalendarVault {
  TempDir dir;
  // Initialized from dir, so it has to be declared after it.
  fs::path vault = dir / "vault";
  FakeService server;
  CalendarVault() {
    copy_tree(source_dir() / "engine/tests/fixtures/calendar/vault", vault);
    server.reply("/school.ics", FakeReply::text(kSchool));
    server.reply("/work.ics", FakeReply::text(kWork));
    server.reply("/down.ics", FakeReply::text("busy", 500));
  }
  // Replaces the whole config, so a later call drops the feeds set before. The paths need their
  // leading slash because they are appended directly to the base URL. The names school and work
  // are the prefixes the snapshot lines carry.
  void feeds(std::string_view school, std::string_view work) const {
    write_file(vault / "config/ingest.yaml",
               "timezone: America/Chicago\ncalendars:\n  - name: school\n    ics_url: " +
                   server.base_url() + std::string(school) + "\n  - name: work\n    ics_url: " +
                   server.base_url() + std::string(work) + "\n");
  }
  ProcessResult rank() const { return run_rank(vault, "2025-03-04", kPinned); }
};

// The message of the calendar step in the run's end record: its lines joined by line feeds.
std::string calendar_step_message(const fs::path& vault) {
  // Directory order is unspecified and the first match wins, so the answer is only definite when a
  // single run has recorded a calendar step.
  for (const auto& entry : fs::directory_iterator(vault / "state/runs")) {
    for (const auto& line : lines_of(read_file(entry.path()))) {
      if (line.empty()) continue;
      const JsonValue record = JsonValue::parse(line);
      if (record.at("phase") != "end") continue;
      for (const auto& step : record.at("steps")) {
        if (step.at("name") == "calendar") return step.at("message").get<std::string>();
      }
    }
  }
  return "(no calendar step)";
}

std::string capacity_line(const std::string& today) {
  for (const auto& line : lines_of(today)) {
    if (line.starts_with("**Runway:")) return line;
  }
  return "(none)";
}

TEST(CalendarRank, FeedsBecomeTheSnapshotAndTheDaySchedule) {
  CalendarVault v;
  // The first run has no calendars and gives the baseline capacity line for the same vault and
  // day.
  write_file(v.vault / "config/ingest.yaml", "timezone: America/Chicago\n");
  auto r = v.rank();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string without_calendars = capacity_line(read_file(v.vault / "state/today.md"));
  EXPECT_FALSE(fs::exists(v.vault / "state/calendar.md"));

  v.feeds("/school.ics", "/work.ics");
  r = v.rank();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Whole-file equality also fixes the order of the lines and their CRLF endings.
  EXPECT_EQ(read_file(v.vault / "state/calendar.md"),
            std::string(kHeader) +
                "- school · 2025-03-04–2025-03-05 (all day) · Career fair\r\n"
                "- school · 2025-03-04 09:30–10:45 · CS 101 Lecture\r\n"
                "- school · 2025-03-04 22:00–2025-03-05 01:00 · Night lab\r\n"
                "- work · 2025-03-05 17:00–21:00 · Shift\r\n"
                "- work · 2025-03-12 17:00–21:00 · Shift\r\n");
  const std::string today = read_file(v.vault / "state/today.md");
  EXPECT_NE(today.find("## Schedule\r\n\r\n- (all day) Career fair\r\n"
                       "- 09:30–10:45 CS 101 Lecture\r\n- 22:00–01:00 Night lab\r\n"),
            std::string::npos)
      << today;
  EXPECT_NE(capacity_line(today), without_calendars);
  // Only the lecture is deducted: 09:30 to 10:45 is 1.25h, and 10h less 1.25h leaves 8.75h. The
  // all-day fair and the lab at 22:00 take nothing off.
  EXPECT_EQ(capacity_line(today),
            "**Runway: 2 days (steady)** · Capacity today: 8.75h (template 10h − 1.25h calendar) "
            "· 1 active");
}

// Past the last change the system's compiled zone files list (2037), events keep the vault
// zone's summer time, whether given in UTC or in another zone's time (Sydney's winter).
TEST(CalendarRank, EventsOfLaterYearsKeepTheirSummerTime) {
  CalendarVault v;
  v.server.reply("/later.ics",
                 FakeReply::text("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
                                 "BEGIN:VEVENT\r\nUID:exam\r\nSUMMARY:Exam\r\n"
                                 "DTSTART:20380711T180000Z\r\nDTEND:20380711T190000Z\r\n"
                                 "END:VEVENT\r\n"
                                 "BEGIN:VEVENT\r\nUID:call\r\nSUMMARY:Call with Sydney\r\n"
                                 "DTSTART;TZID=Australia/Sydney:20380713T090000\r\n"
                                 "DTEND;TZID=Australia/Sydney:20380713T100000\r\nEND:VEVENT\r\n"
                                 "END:VCALENDAR\r\n"));
  write_file(v.vault / "config/ingest.yaml",
             "timezone: America/Chicago\ncalendars:\n  - name: school\n    ics_url: " +
                 v.server.base_url() + "/later.ics\n");
  RunOptions pinned = kPinned;
  // The process clock has to move along with the --today date passed below.
  pinned.faketime = "2038-07-11 07:00:00";
  const auto r = run_rank(v.vault, "2038-07-11", pinned);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // In July Chicago is at UTC-5, so 18:00Z is 13:00; winter time would give 12:00. Sydney is at
  // UTC+10, so 09:00 on the 13th is 23:00Z on the 12th, which is 18:00 in Chicago.
  EXPECT_EQ(read_file(v.vault / "state/calendar.md"),
            std::string(kHeader) +
                "- school · 2038-07-11 13:00–14:00 · Exam\r\n"
                "- school · 2038-07-12 18:00–19:00 · Call with Sydney\r\n");
}

TEST(CalendarRank, FailedFeedKeepsItsSnapshotLinesAndTheRunWarns) {
  CalendarVault v;
  v.feeds("/school.ics", "/down.ics");
  // One old line for each feed. The school line must vanish because its fetch succeeds. The work
  // line is dated 03-04, a day kWork has no shift on, so finding it afterwards proves it came from
  // this snapshot.
  write_file(v.vault / "state/calendar.md", std::string(kHeader) +
                                                "- school · 2025-03-01 09:00–10:00 · Replaced\r\n"
                                                "- work · 2025-03-04 17:00–21:00 · Shift\r\n");
  const auto r = v.rank();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("work: fetch failed (HTTP status 500); using snapshot"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("WARN today.md refreshed"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(v.vault / "state/calendar.md"),
            std::string(kHeader) +
                "- school · 2025-03-04–2025-03-05 (all day) · Career fair\r\n"
                "- school · 2025-03-04 09:30–10:45 · CS 101 Lecture\r\n"
                "- school · 2025-03-04 22:00–2025-03-05 01:00 · Night lab\r\n"
                "- work · 2025-03-04 17:00–21:00 · Shift\r\n");
  // The retained line feeds the day's schedule too, not just the snapshot.
  EXPECT_NE(read_file(v.vault / "state/today.md").find("- 17:00–21:00 Shift"), std::string::npos);
}

TEST(CalendarRank, HtmlPageAndFileAddressFallBack) {
  CalendarVault v;
  v.server.reply("/login", FakeReply::text("<html><body>Sign in</body></html>"));
  write_file(v.vault / "config/ingest.yaml",
             "timezone: America/Chicago\ncalendars:\n  - name: school\n    ics_url: " +
                 v.server.base_url() +
                 "/login\n  - name: local\n    ics_url: file:///etc/hostname\n");
  const auto r = v.rank();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string lines = calendar_step_message(v.vault);
  // The reason given for the file address is left open; only its place after the school line is
  // fixed.
  EXPECT_TRUE(
      lines.starts_with("school: fetch failed (not an ICS response); using snapshot\nlocal: "
                        "fetch failed ("))
      << lines;
  // The series extraction reads the page the fetch brought and names it too.
  EXPECT_TRUE(lines.ends_with("); using snapshot\nseries: school is not a calendar; not read"))
      << lines;
  EXPECT_NE(r.out.find("WARN today.md refreshed"), std::string::npos) << r.out;
  // With no earlier snapshot there are no lines to fall back on, so the file holds the header
  // alone.
  EXPECT_EQ(read_file(v.vault / "state/calendar.md"), kHeader);
}

}  // namespace
}  // namespace brisol::testing
