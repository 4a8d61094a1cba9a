// Whole-process runs that meet huge texts from outside: a calendar event whose SUMMARY is 7 MB
// is named in the run's warning, records and runner log by its first 200 characters only.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "support/fake_service.hpp"
#include "support/support.hpp"

namespace brisol::testing {
namespace {

const RunOptions kOutsidePinned{.faketime = "2025-03-04 07:00:00", .tz = "America/Chicago"};

std::uintmax_t bytes_under(const fs::path& root) {
  std::uintmax_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) total += e.file_size();
  }
  return total;
}

TEST(OutsideTextCli, AHugeEventTitleIsCutInWarningsAndRecords) {
  TempDir dir;
  const fs::path vault = dir / "vault";
  copy_tree(source_dir() / "engine/tests/fixtures/calendar/vault", vault);
  const std::string title(7 << 20, 'S');
  FakeService server;
  server.reply(
      "/school.ics",
      FakeReply::text("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:huge\r\n"
                      "SUMMARY:" +
                      title + "\r\nDTSTART:20250304T153000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"));
  write_file(vault / "config/ingest.yaml",
             "timezone: America/Chicago\ncalendars:\n  - name: "
             "school\n    ics_url: " +
                 server.base_url() + "/school.ics\n");
  const std::string warning = "school: skipped (no DTEND): " + std::string(200, 'S') + "\u2026";
  fs::create_directories(vault / "state");
  for (int run = 0; run < 3; ++run) {
    const std::uintmax_t before = bytes_under(vault / "state");
    const auto r =
        run_engine({"rank", "--vault", vault.string(), "--today", "2025-03-04"}, kOutsidePinned);
    ASSERT_EQ(r.exit_code, 0) << r.err.substr(0, 500);
    EXPECT_NE(r.out.find(warning + ";"), std::string::npos) << r.out.substr(0, 2000);
    EXPECT_LT(r.out.size(), 64u << 10);
    EXPECT_LT(bytes_under(vault / "state") - before, 64u << 10) << "run " << run;
  }
  EXPECT_NE(read_file(vault / "state/runner-log.md").find("WARN"), std::string::npos);
}

// ESC, BEL and the C1 control U+009B (a terminal's one-byte CSI) in a feed's event title reach
// the terminal and the runner log as blanks: a feed cannot move the cursor or rewrite a line.
TEST(OutsideTextCli, ControlCharactersOfAnEventTitleArePrintedAsBlanks) {
  TempDir dir;
  const fs::path vault = dir / "vault";
  copy_tree(source_dir() / "engine/tests/fixtures/calendar/vault", vault);
  FakeService server;
  server.reply("/school.ics",
               FakeReply::text("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:ctl\r\n"
                               "SUMMARY:Lab\x1b[2J\x07 moved\u009b31m\r\n"
                               "DTSTART:20250304T153000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"));
  write_file(vault / "config/ingest.yaml",
             "timezone: America/Chicago\ncalendars:\n  - name: school\n    ics_url: " +
                 server.base_url() + "/school.ics\n");
  const auto r =
      run_engine({"rank", "--vault", vault.string(), "--today", "2025-03-04"}, kOutsidePinned);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The runner log collapses runs of blanks into one.
  const std::string log = read_file(vault / "state/runner-log.md");
  for (const auto& [text, warning] :
       {std::pair(&r.out, "school: skipped (no DTEND): Lab [2J  moved 31m;"),
        std::pair(&log, "school: skipped (no DTEND): Lab [2J moved 31m;")}) {
    EXPECT_NE(text->find(warning), std::string::npos) << *text;
    for (const std::string_view control : {"\x1b", "\x07", "\u009b"}) {
      EXPECT_EQ(text->find(control), std::string::npos) << *text;
    }
  }
}

}  // namespace
}  // namespace brisol::testing
