#include "calendar/calendar_pass.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "calendar/snapshot.hpp"
#include "store/file_bytes.hpp"

namespace brisol::calendar {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

constexpr year_month_day kToday = year{2025} / March / day{4};

struct TempVault {
  fs::path root =
      fs::temp_directory_path() / (std::string("brisol-calpass-") +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TempVault() {
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~TempVault() { fs::remove_all(root); }
  void write(const fs::path& rel, std::string_view text) const {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << text;
  }
  std::string snapshot() const {
    auto bytes = read_file_bytes(root / "state" / "calendar.md");
    return bytes ? *bytes : std::string("(missing)");
  }
};

// Bodies by URL; a URL without one fails with its own text.
FetchFeed serve(std::map<std::string, std::string> bodies) {
  return [bodies](std::string_view url) -> std::expected<std::string, std::string> {
    const auto it = bodies.find(std::string(url));
    if (it == bodies.end()) return std::unexpected("HTTP 500 from " + std::string(url));
    return it->second;
  };
}

std::string ics(std::string_view events) {
  return "BEGIN:VCALENDAR\r\n" + std::string(events) + "END:VCALENDAR\r\n";
}

const std::string kLecture =
    ics("BEGIN:VEVENT\r\nSUMMARY:CS 101 Lecture\r\nDTSTART:20250304T093000\r\n"
        "DTEND:20250304T104500\r\nEND:VEVENT\r\n");

constexpr std::string_view kHeader =
    "# Calendar snapshot — rewritten on every successful fetch; fallback source when a feed is "
    "unreachable.\r\n";

TEST(CalendarPass, NothingConfiguredLeavesTheSnapshotAlone) {
  TempVault vault;
  vault.write("state/calendar.md", "old\r\n");
  auto result = run_calendar_pass(vault.root, kToday, serve({}));
  EXPECT_TRUE(result.events.empty());
  EXPECT_TRUE(result.warnings.empty());
  for (std::string_view config :
       {"timezone: America/Chicago\ncalendars: []\n", "calendars:\n", "calendars: 0\n"}) {
    vault.write("config/ingest.yaml", config);
    result = run_calendar_pass(vault.root, kToday, serve({}));
    EXPECT_TRUE(result.events.empty());
    EXPECT_TRUE(result.warnings.empty()) << config;
  }
  vault.write("config/ingest.yaml", "calendars: 5\n");
  result = run_calendar_pass(vault.root, kToday, serve({}));
  EXPECT_EQ(result.warnings, std::vector<std::string>{
                                 "calendar: bad calendars value ('int' object is not iterable)"});
  vault.write("config/ingest.yaml", "calendars: [\n");
  result = run_calendar_pass(vault.root, kToday, serve({}));
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_TRUE(result.warnings[0].starts_with("config unreadable: ")) << result.warnings[0];
  EXPECT_EQ(vault.snapshot(), "old\r\n");
}

TEST(CalendarPass, BadTimezoneFallsBackToChicago) {
  TempVault vault;
  vault.write("config/ingest.yaml",
              "timezone: Mars/Olympus\ncalendars:\n  - name: school\n    ics_url: http://x/s\n");
  const auto result = run_calendar_pass(vault.root, kToday, serve({{"http://x/s", kLecture}}));
  EXPECT_EQ(result.warnings,
            std::vector<std::string>{"config: bad timezone (Mars/Olympus); using America/Chicago"});
  ASSERT_EQ(result.events.size(), 1u);
}

TEST(CalendarPass, SharedEventsMergeAndRepeatedNamesReplace) {
  TempVault vault;
  vault.write("config/ingest.yaml",
              "timezone: America/Chicago\ncalendars:\n"
              "  - name: school\n    ics_url: ' http://x/a '\n"
              "  - name: club\n    ics_url: http://x/b\n"
              "  - name: work\n    ics_url: http://x/c\n"
              "  - name: work\n    ics_url: http://x/d\n");
  const auto result = run_calendar_pass(
      vault.root, kToday,
      serve({{"http://x/a", kLecture},
             {"http://x/b", kLecture},
             {"http://x/c", ics("BEGIN:VEVENT\r\nSUMMARY:Old shift\r\nDTSTART:20250305T170000\r\n"
                                "DTEND:20250305T210000\r\nEND:VEVENT\r\n")},
             {"http://x/d", ics("")}}));
  EXPECT_TRUE(result.warnings.empty());
  ASSERT_EQ(result.events.size(), 1u);
  EXPECT_EQ(result.events[0].title, "CS 101 Lecture");
  EXPECT_EQ(vault.snapshot(), std::string(kHeader) +
                                  "- club · 2025-03-04 09:30–10:45 · CS 101 Lecture\r\n"
                                  "- school · 2025-03-04 09:30–10:45 · CS 101 Lecture\r\n");
}

TEST(CalendarPass, FailedFeedsUseTheirSnapshotLines) {
  TempVault vault;
  vault.write("config/ingest.yaml",
              "timezone: America/Chicago\ncalendars:\n"
              "  - name: work\n    ics_url: https://secret.example/feed?token=abc\n"
              "  - name: page\n    ics_url: http://x/html\n"
              "  - name: local\n    ics_url: file:///etc/passwd\n"
              "  - name: gone\n    ics_url: http://x/empty\n"
              "  - name: nourl\n"
              "  - just text\n");
  // The previous snapshot: lines of past events stay as they are.
  const std::string previous = std::string(kHeader) +
                               "- calendar · 2025-03-10 08:00–09:00 · From the calendar feed\r\n"
                               "- gone · 2025-03-06 10:00–11:00 · Dropped by the feed\r\n"
                               "- local · 2025-03-07 10:00–11:00 · Local line\r\n"
                               "- page · 2025-03-08 10:00–11:00 · Page line\r\n"
                               "- work · 2025-02-20 17:00–21:00 · Past shift\r\n"
                               "- work · 2025-03-05 17:00–21:00 · Shift\r\n";
  vault.write("state/calendar.md", previous);
  const auto fetch = [](std::string_view url) -> std::expected<std::string, std::string> {
    if (url == "http://x/html") return "<html><body>Sign in</body></html>";
    if (url == "http://x/empty") return ics("");
    if (url.starts_with("file:")) return std::unexpected("unsupported URL scheme");
    return std::unexpected("could not connect to " + std::string(url));
  };
  const auto result = run_calendar_pass(vault.root, kToday, fetch);
  EXPECT_EQ(result.warnings,
            (std::vector<std::string>{
                "work: fetch failed (could not connect to the feed address); using snapshot",
                "page: fetch failed (not an ICS response); using snapshot",
                "local: fetch failed (unsupported URL scheme); using snapshot", "nourl: no ics_url",
                "calendar: bad feed entry ('str' object has no attribute 'get')"}));
  // Everything but the feed that downloaded with no events is written again unchanged.
  EXPECT_EQ(vault.snapshot(), std::string(kHeader) +
                                  "- calendar · 2025-03-10 08:00–09:00 · From the calendar feed\r\n"
                                  "- local · 2025-03-07 10:00–11:00 · Local line\r\n"
                                  "- page · 2025-03-08 10:00–11:00 · Page line\r\n"
                                  "- work · 2025-02-20 17:00–21:00 · Past shift\r\n"
                                  "- work · 2025-03-05 17:00–21:00 · Shift\r\n");
  std::vector<std::string> titles;
  for (const auto& e : result.events) titles.push_back(e.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Shift", "Local line", "Page line",
                                              "From the calendar feed"}));
}

TEST(CalendarPass, CalendarKeysAndFourteenDays) {
  EXPECT_TRUE(calendar_was_read(true, {}, "google:primary"));
  EXPECT_FALSE(calendar_was_read(false, {"google:primary"}, "google:primary"));
  EXPECT_TRUE(calendar_was_read(false, {"school"}, "school"));
  EXPECT_FALSE(calendar_was_read(true, {}, "school"));
  EXPECT_TRUE(within_fourteen_days(kToday, year{2025} / March / day{17}));
  EXPECT_FALSE(within_fourteen_days(kToday, year{2025} / March / day{18}));
  EXPECT_TRUE(within_fourteen_days(kToday, year{2024} / March / day{18}));
  EXPECT_FALSE(within_fourteen_days(kToday, std::nullopt));
}

}  // namespace
}  // namespace brisol::calendar
