/*
 * Checks the snapshot text byte for byte and then reads it back. Writing a vault gives CRLF lines,
 * while the formatter alone gives LF. The last test feeds the reader hand-written lines and lists
 * which of them survive.
 */
#include "calendar/snapshot.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "vault/file_bytes.hpp"

namespace brisol::calendar {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

CivilDateTime at(int y, unsigned m, unsigned d, int hour = 0, int minute = 0) {
  return CivilDateTime::at(year{y} / month{m} / day{d}, hour, minute);
}

// A scratch vault per test, removed with its contents at scope end. Its name uses the running
// test's name, so it can only be built inside a test body, where current_test_info() is not null.
struct SnapshotVault {
  fs::path root =
      fs::temp_directory_path() /
      ("brisol-snapshot-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
       "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  SnapshotVault() { fs::create_directories(root); }
  ~SnapshotVault() { fs::remove_all(root); }
  void write(const fs::path& rel, std::string_view text) const {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << text;
  }
};

TEST(CalendarSnapshot, WritesSpansInFeedOrderWithCrlf) {
  SnapshotVault vault;
  FeedMap feeds;
  // Work is added first, yet the expected text starts with school: feeds come out by key, not by
  // insertion.
  feeds["work"] = {{"Shift", at(2025, 3, 5, 17), at(2025, 3, 5, 21), false}};
  feeds["school"] = {{"Career fair", at(2025, 3, 4), at(2025, 3, 5), true},
                     {"CS 101 Lecture", at(2025, 3, 4, 9, 30), at(2025, 3, 4, 10, 45), false},
                     {"Night lab", at(2025, 3, 4, 22), at(2025, 3, 5, 1), false}};
  write_calendar_snapshot(vault.root, feeds);
  EXPECT_EQ(*vault::read_file_bytes(vault.root / "state" / "calendar.md"),
            "# Calendar snapshot — rewritten on every successful fetch; fallback source when a "
            "feed is unreachable.\r\n"
            "- school · 2025-03-04–2025-03-05 (all day) · Career fair\r\n"
            "- school · 2025-03-04 09:30–10:45 · CS 101 Lecture\r\n"
            "- school · 2025-03-04 22:00–2025-03-05 01:00 · Night lab\r\n"
            "- work · 2025-03-05 17:00–21:00 · Shift\r\n");
  EXPECT_EQ(read_calendar_snapshot(vault.root / "state" / "calendar.md"), feeds);
  // Replaced through a temporary file that does not stay behind.
  for (const auto& entry : fs::directory_iterator(vault.root / "state")) {
    EXPECT_EQ(entry.path().filename(), "calendar.md");
  }
}

TEST(CalendarSnapshot, LineBreaksCannotForgeLines) {
  FeedMap feeds;
  // CR, LF and U+2028 each turn into one space, so "\r\n" leaves two and the forged entry stays
  // inside the title of a single line.
  feeds["a\nb"] = {{"Talk\r\n- evil · 2025-03-04 01:00–02:00 · Fake\u2028x", at(2025, 3, 4, 9),
                    at(2025, 3, 4, 10), false}};
  EXPECT_EQ(format_calendar_snapshot(feeds),
            "# Calendar snapshot — rewritten on every successful fetch; fallback source when a "
            "feed is unreachable.\n"
            "- a b · 2025-03-04 09:00–10:00 · Talk  - evil · 2025-03-04 01:00–02:00 · Fake x\n");
}

TEST(CalendarSnapshot, ReadingSkipsWhatDoesNotRead) {
  SnapshotVault vault;
  vault.write("state/calendar.md",
              "# Calendar snapshot\r\n"
              "- school · 2025-02-30–2025-03-01 (all day) · Impossible\n"
              "- school · 2025-03-04 25:00–26:00 · Bad hour\n"
              "- school · 2025-03-04 9:00–10:00 · Short hour\n"
              "- school · 2025-03-06 10:00–09:00 · Backwards is kept\n"
              "- school · 2025-03-04 10:00–11:00 · Title · with dots\n"
              "- sch·ool · 2025-03-04 10:00–11:00 · Dotted feed\n"
              "-  spaced  · 2025-03-04 10:00–11:00 ·  Spaced \n"
              "- school · 2025-03-04 10:00–11:00 · Title · with dots\n"
              "not a line\n");
  const FeedMap feeds = read_calendar_snapshot(vault.root / "state" / "calendar.md");
  FeedMap want;
  // The dotted title is in the file twice but wanted once, and it comes before the 6 March event
  // that precedes it in the file, so reading drops duplicates and sorts by start.
  want["school"] = {{"Title · with dots", at(2025, 3, 4, 10), at(2025, 3, 4, 11), false},
                    {"Backwards is kept", at(2025, 3, 6, 10), at(2025, 3, 6, 9), false}};
  want["spaced"] = {{"Spaced", at(2025, 3, 4, 10), at(2025, 3, 4, 11), false}};
  EXPECT_EQ(feeds, want);
  // A missing file reads as an empty map, not as an error.
  EXPECT_TRUE(read_calendar_snapshot(vault.root / "state" / "missing.md").empty());
}

}  // namespace
}  // namespace brisol::calendar
