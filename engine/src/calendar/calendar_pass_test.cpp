/*
 * Runs the whole pass against a temporary vault and compares its events, its warnings and the
 * snapshot file byte for byte. Most tests answer fetches from a function, so each URL's body or
 * error is set by the test; one uses a loopback server with the real downloader, and one passes no
 * fetcher at all. The usual course is to write config/ingest.yaml and perhaps an old snapshot, run
 * the pass, then look at what came back and what is on disk.
 */
#include "calendar/calendar_pass.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "calendar/snapshot.hpp"
#include "support/fake_service.hpp"
#include "vault/file_bytes.hpp"

namespace brisol::calendar {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// Puts the window from 2025-03-04 00:00 up to, not including, 2025-04-01 00:00; the dates in the
// feeds and snapshots below are chosen around it.
constexpr year_month_day kToday = year{2025} / March / day{4};

// A vault directory named after the running test, so tests do not share one. The destructor
// deletes the directory, so hand the vault on by reference: a destroyed copy would take the files
// with it.
struct TempVault {
  fs::path root =
      fs::temp_directory_path() / (std::string("brisol-calpass-") +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TempVault() {
    // Clears what an interrupted earlier run may have left, since a stale config or snapshot would
    // change the result.
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~TempVault() { fs::remove_all(root); }
  void write(const fs::path& rel, std::string_view text) const {
    fs::create_directories((root / rel).parent_path());
    // Binary mode keeps the \r\n endings as given on every platform; the temporary stream closes
    // at the end of the statement, so the pass reads a complete file.
    std::ofstream(root / rel, std::ios::binary) << text;
  }
  // A file that cannot be read gives "(missing)", which keeps it apart from an empty one in a
  // failed comparison.
  std::string snapshot() const {
    auto bytes = vault::read_file_bytes(root / "state" / "calendar.md");
    return bytes ? *bytes : std::string("(missing)");
  }
};

using Fetch = std::function<cloud::FetchResult(std::string_view url)>;

// A fetcher answering from a function, for the pass's own rules; the downloads themselves are
// exercised against a loopback server below.
class FunctionFetcher : public cloud::FeedFetcher {
 public:
  explicit FunctionFetcher(Fetch fetch) : fetch_(std::move(fetch)) {}

 private:
  cloud::FetchResult do_fetch(std::string_view url, cloud::FetchLimit) override {
    return fetch_(url);
  }
  Fetch fetch_;
};

// Bodies by URL; a URL without one fails with its own text.
FunctionFetcher serve(std::map<std::string, std::string> bodies) {
  // The map is captured by value, so the returned fetcher stays valid after serve has ended.
  return FunctionFetcher([bodies](std::string_view url) -> cloud::FetchResult {
    const auto it = bodies.find(std::string(url));
    if (it == bodies.end()) return std::unexpected("HTTP 500 from " + std::string(url));
    return it->second;
  });
}

// Takes the fetcher by value, which lets a test pass a temporary; it lives until the pass, which
// gets only a pointer, has returned.
CalendarPassResult pass(const TempVault& vault, FunctionFetcher fetcher) {
  return run_calendar_pass(vault.root, kToday, &fetcher);
}

std::string ics(std::string_view events) {
  return "BEGIN:VCALENDAR\r\n" + std::string(events) + "END:VCALENDAR\r\n";
}

// The times carry no zone, so they are read in the vault's zone and appear in the snapshot as
// 09:30–10:45 on the first day of the window.
const std::string kLecture =
    ics("BEGIN:VEVENT\r\nSUMMARY:CS 101 Lecture\r\nDTSTART:20250304T093000\r\n"
        "DTEND:20250304T104500\r\nEND:VEVENT\r\n");

constexpr std::string_view kHeader =
    "# Calendar snapshot — rewritten on every successful fetch; fallback source when a feed is "
    "unreachable.\r\n";

// Six runs, none of which reaches the snapshot write: no config file, three forms of an empty
// list, a value that is no list, and broken YAML.
TEST(CalendarPass, NothingConfiguredLeavesTheSnapshotAlone) {
  TempVault vault;
  vault.write("state/calendar.md", "old\r\n");
  auto result = pass(vault, serve({}));
  EXPECT_TRUE(result.events.empty());
  EXPECT_TRUE(result.warnings.empty());
  // An empty list, a missing value and 0 all count as no calendars and stay silent, while the 5
  // further down earns a warning.
  for (std::string_view config :
       {"timezone: America/Chicago\ncalendars: []\n", "calendars:\n", "calendars: 0\n"}) {
    vault.write("config/ingest.yaml", config);
    result = pass(vault, serve({}));
    EXPECT_TRUE(result.events.empty());
    EXPECT_TRUE(result.warnings.empty()) << config;
  }
  vault.write("config/ingest.yaml", "calendars: 5\n");
  result = pass(vault, serve({}));
  EXPECT_EQ(result.warnings, std::vector<std::string>{
                                 "calendar: bad calendars value ('int' object is not iterable)"});
  // The bracket is never closed, so the file fails as YAML and the warning comes from reading the
  // config, before the calendars are parsed.
  vault.write("config/ingest.yaml", "calendars: [\n");
  result = pass(vault, serve({}));
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_TRUE(result.warnings[0].starts_with("config unreadable: ")) << result.warnings[0];
  // Checked once after all the runs, so a write by any one of them would show here.
  EXPECT_EQ(vault.snapshot(), "old\r\n");
}

TEST(CalendarPass, BadTimezoneFallsBackToChicago) {
  TempVault vault;
  vault.write("config/ingest.yaml",
              "timezone: Mars/Olympus\ncalendars:\n  - name: school\n    ics_url: http://x/s\n");
  const auto result = pass(vault, serve({{"http://x/s", kLecture}}));
  EXPECT_EQ(result.warnings,
            std::vector<std::string>{"config: bad timezone (Mars/Olympus); using America/Chicago"});
  // The feed is still read after the warning: the lecture falls in the window in the fallback zone
  // too.
  ASSERT_EQ(result.events.size(), 1u);
}

// The lecture is in two feeds and comes back as one event, yet the snapshot keeps a line for each
// feed. The second "work" entry downloads without events and replaces the first, so "Old shift" is
// in neither result. The padded address of "school" matches the served one only because its spaces
// are trimmed before the fetch.
TEST(CalendarPass, SharedEventsMergeAndRepeatedNamesReplace) {
  TempVault vault;
  vault.write("config/ingest.yaml",
              "timezone: America/Chicago\ncalendars:\n"
              "  - name: school\n    ics_url: ' http://x/a '\n"
              "  - name: club\n    ics_url: http://x/b\n"
              "  - name: work\n    ics_url: http://x/c\n"
              "  - name: work\n    ics_url: http://x/d\n");
  const auto result = pass(
      vault,
      serve({{"http://x/a", kLecture},
             {"http://x/b", kLecture},
             {"http://x/c", ics("BEGIN:VEVENT\r\nSUMMARY:Old shift\r\nDTSTART:20250305T170000\r\n"
                                "DTEND:20250305T210000\r\nEND:VEVENT\r\n")},
             {"http://x/d", ics("")}}));
  EXPECT_TRUE(result.warnings.empty());
  ASSERT_EQ(result.events.size(), 1u);
  EXPECT_EQ(result.events[0].title, "CS 101 Lecture");
  // The lines come in name order, club before school, not in the order of the config.
  EXPECT_EQ(vault.snapshot(), std::string(kHeader) +
                                  "- club · 2025-03-04 09:30–10:45 · CS 101 Lecture\r\n"
                                  "- school · 2025-03-04 09:30–10:45 · CS 101 Lecture\r\n");
}

// Takes each way a feed can fail through one run: a connection error, a page that is no calendar,
// a refused scheme, a missing address and an entry that is plain text. "gone" is the contrast,
// since it downloads properly but has no events.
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
  const auto fetch = [](std::string_view url) -> cloud::FetchResult {
    // Returned as a success, so only the pass's own look for BEGIN:VCALENDAR turns it into a
    // failure.
    if (url == "http://x/html") return "<html><body>Sign in</body></html>";
    if (url == "http://x/empty") return ics("");
    if (url.starts_with("file:")) return std::unexpected("unsupported URL scheme");
    // Repeats the address in the error on purpose: the expected warning has "the feed address" in
    // its place, token included.
    return std::unexpected("could not connect to " + std::string(url));
  };
  const auto result = pass(vault, FunctionFetcher(fetch));
  // Warnings follow the order of the config entries. "gone" has none, because an empty calendar is
  // no failure.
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
  // Ordered by start across feeds: 5, 7, 8 and 10 March. "Past shift" of 20 February is kept in
  // the snapshot but lies before the window, so it is not among the events.
  std::vector<std::string> titles;
  for (const auto& e : result.events) titles.push_back(e.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Shift", "Local line", "Page line",
                                              "From the calendar feed"}));
}

// The plain downloader with a bound on each fetch, as a caller with a budget passes it. The bound
// leaves a loaded machine ample time for the healthy feeds; the slow feed waits far longer (until
// the server stops), so only it runs out.
class BoundedFetcher : public cloud::FeedFetcher {
  cloud::FetchResult do_fetch(std::string_view url, cloud::FetchLimit) override {
    return cloud::fetch_url_text(url, std::chrono::milliseconds(2000));
  }
};

TEST(CalendarPass, LoopbackFeedsAndTheirFailures) {
  testing::FakeService server;
  server.reply("/school.ics", testing::FakeReply::text(kLecture));
  server.reply("/down.ics", testing::FakeReply::text("oops", 500));
  testing::FakeReply slow = testing::FakeReply::text(kLecture);
  // Thirty times the 2000 ms bound of BoundedFetcher, so this feed runs out of time while the
  // others answer at once.
  slow.delay = std::chrono::milliseconds(60000);
  server.reply("/slow.ics", slow);
  TempVault vault;
  vault.write("config/ingest.yaml",
              "timezone: America/Chicago\ncalendars:\n"
              "  - name: school\n    ics_url: " +
                  server.base_url() +
                  "/school.ics\n"
                  "  - name: down\n    ics_url: " +
                  server.base_url() +
                  "/down.ics\n"
                  "  - name: slow\n    ics_url: " +
                  server.base_url() + "/slow.ics\n");
  const std::string previous = std::string(kHeader) +
                               "- down · 2025-03-05 08:00–09:00 · Down line\r\n"
                               "- slow · 2025-03-06 08:00–09:00 · Slow line\r\n";
  vault.write("state/calendar.md", previous);

  BoundedFetcher bounded;
  const auto result = run_calendar_pass(vault.root, kToday, &bounded);
  ASSERT_EQ(result.warnings.size(), 2u);
  EXPECT_EQ(result.warnings[0], "down: fetch failed (HTTP status 500); using snapshot");
  // Only the two ends are compared; the text between them is the downloader's own wording for the
  // timeout.
  EXPECT_TRUE(result.warnings[1].starts_with("slow: fetch failed (")) << result.warnings[1];
  EXPECT_TRUE(result.warnings[1].ends_with("); using snapshot")) << result.warnings[1];
  EXPECT_EQ(result.warnings[1].find(server.base_url()), std::string::npos);
  EXPECT_EQ(vault.snapshot(), std::string(kHeader) +
                                  "- down · 2025-03-05 08:00–09:00 · Down line\r\n"
                                  "- school · 2025-03-04 09:30–10:45 · CS 101 Lecture\r\n"
                                  "- slow · 2025-03-06 08:00–09:00 · Slow line\r\n");
  // One event from the download and one snapshot line for each of the two failed feeds, all inside
  // the window.
  EXPECT_EQ(result.events.size(), 3u);
}

TEST(CalendarPass, PlainDefaultRefusesFileAddresses) {
  TempVault vault;
  vault.write("config/ingest.yaml",
              "timezone: America/Chicago\ncalendars:\n  - name: local\n"
              "    ics_url: file:///etc/hostname\n");
  // With the fetcher left out, the pass uses its PlainFeedFetcher. This vault has no snapshot, so
  // the failed feed has nothing to fall back on and yields no events.
  const auto result = run_calendar_pass(vault.root, kToday);
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_TRUE(result.warnings[0].starts_with("local: fetch failed (")) << result.warnings[0];
  EXPECT_TRUE(result.events.empty());
}

}  // namespace
}  // namespace brisol::calendar
