/*
 * Checks the runner log from its text functions up to appends by several processes. The first
 * tests format, split and trim lines in memory. The RunnerLogAppend tests then call
 * append_runner_log on a temporary vault and compare the file's bytes, which covers its whole
 * path: take the lock, read the end of the log, add the line, trim, and replace the file. The last
 * test runs a helper program several times at once to see that the lock keeps each line.
 */
#include "runs/runner_log.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/file_lock.hpp"
#include "platform/platform.hpp"
#include "support/fake_platform.hpp"
#include "support/support.hpp"
#include "support/windows_skips.hpp"

namespace brisol::runs {
namespace {

using brisol::testing::read_file;
using brisol::testing::TempDir;
using brisol::testing::write_file;
using std::chrono::year_month_day;

// The 41 passed last shows in no expected line, since runner_log_line prints only the hour and
// minute.
CivilDateTime at(int h, int m) {
  return CivilDateTime::at(
      year_month_day{std::chrono::year(2026), std::chrono::month(8), std::chrono::day(26)}, h, m,
      41);
}

TEST(RunnerLogLine, FormatsTimeRunnerResultAndCollapsedSummary) {
  EXPECT_EQ(runner_log_line(at(8, 5), "local", "ok", "  wrote  state/today.md\n 3 tasks\t"),
            "- 2026-08-26 08:05 local ok wrote state/today.md 3 tasks");
  // The space after the result is written even when the summary is empty.
  EXPECT_EQ(runner_log_line(at(23, 59), "cloud", "WARN", ""), "- 2026-08-26 23:59 cloud WARN ");
}

TEST(RunnerLogLine, ResultIsTheFifthSpaceSeparatedField) {
  struct Case {
    std::string_view line, field;
  } cases[] = {
      {"- 2026-08-26 08:05 local ok wrote", "ok"},
      {"- 2026-08-26 08:05 local ok", "ok"},
      {"- 2026-08-26 08:05 my runner ok x", "runner"},  // a space in the runner shifts fields
      {"- 2026-08-26 08:05 local", ""},
      {"# Runner log", ""},
      {"", ""},
      {"- 2026-08-26  08:05 local ok", "local"},  // single spaces, not runs of them
  };
  // The field starts after the fourth space, so a double space makes an empty field that counts. A
  // space in the runner name therefore puts a line among the others in the retention even when its
  // run was ok.
  for (const auto& c : cases) EXPECT_EQ(log_line_result_field(c.line), c.field) << c.line;
}

TEST(RunnerLogSplit, AcceptsEveryLineEndAndStrayBytes) {
  EXPECT_EQ(split_runner_log("a\r\nb\rc\nd"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(split_runner_log("a\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
  // U+2028, U+0085 and the vertical tab break lines too. The literal is in pieces because a hex
  // escape takes in every hex digit after it, so b, c and d would join the escapes.
  EXPECT_EQ(split_runner_log("a\xe2\x80\xa8"
                             "b\xc2\x85"
                             "c\x0b"
                             "d"),
            (std::vector<std::string>{"a", "b", "c", "d"}));
  // A lone 0x85 is not valid UTF-8 and so is no line break, unlike U+0085, which is encoded as C2
  // 85.
  EXPECT_EQ(split_runner_log("bad \xff\xfe byte\n\x85x"),
            (std::vector<std::string>{"bad \xff\xfe byte", "\x85x"}));
  EXPECT_TRUE(split_runner_log("").empty());
}

// All lines share one time and differ only in i, so what is kept can depend on file order alone.
std::string ok_line(int i) { return fmt::format("- 2026-08-26 08:00 local ok run {}", i); }
std::string warn_line(int i) { return fmt::format("- 2026-08-26 08:00 local WARN run {}", i); }

TEST(RunnerLogRetention, KeepsTheNewestFiftyOkAndHundredOtherLinesInFileOrder) {
  std::vector<std::string> lines{"# Runner log"};
  for (int i = 0; i < 100; ++i) lines.push_back(warn_line(i));
  for (int i = 0; i < 50; ++i) lines.push_back(ok_line(i));
  // 151 lines: the heading is the 101st other line.
  auto kept = retain_runner_log_lines(lines);
  ASSERT_EQ(kept.size(), 150u);
  EXPECT_EQ(kept.front(), warn_line(0));
  EXPECT_EQ(kept.back(), ok_line(49));

  auto with_ok = kept;
  with_ok.push_back(ok_line(50));
  kept = retain_runner_log_lines(with_ok);
  ASSERT_EQ(kept.size(), 150u);
  EXPECT_EQ(kept.front(), warn_line(0));  // every other line stays
  EXPECT_EQ(kept[100], ok_line(1));       // the oldest ok line went
  EXPECT_EQ(kept.back(), ok_line(50));

  auto with_warn = kept;
  with_warn.push_back(warn_line(100));
  // There are now 101 other lines and 50 ok lines, so only warn_line(0) goes. That leaves 99
  // warnings in front, which puts ok_line(1) at index 99.
  kept = retain_runner_log_lines(with_warn);
  ASSERT_EQ(kept.size(), 150u);
  EXPECT_EQ(kept.front(), warn_line(1));  // the oldest other line went
  EXPECT_EQ(kept[99], ok_line(1));        // every ok line stays
  EXPECT_EQ(kept.back(), warn_line(100));
}

class RunnerLogAppend : public ::testing::Test {
 protected:
  TempDir vault;
  std::filesystem::path log() const { return vault / "state/runner-log.md"; }
};

TEST_F(RunnerLogAppend, FirstAppendCreatesTheLogWithOneCrlfLine) {
  ASSERT_TRUE(append_runner_log(vault.path(), "local", "ok", "wrote a  b", at(8, 0)).has_value());
  EXPECT_EQ(read_file(log()), "- 2026-08-26 08:00 local ok wrote a b\r\n");
  // Nothing but the log and its lock file is left in state/.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(vault / "state"),
                          std::filesystem::directory_iterator()),
            2);
}

TEST_F(RunnerLogAppend, RewritesAnyLineEndsAsCrlfAndKeepsStrayBytes) {
  write_file(log(), "# Log\nfirst\rsecond \xff\r\n");
  ASSERT_TRUE(append_runner_log(vault.path(), "cloud", "FAIL", "x", at(9, 30)).has_value());
  EXPECT_EQ(read_file(log()),
            "# Log\r\nfirst\r\nsecond \xff\r\n- 2026-08-26 09:30 cloud FAIL x\r\n");
}

TEST_F(RunnerLogAppend, TrimsTheFileOnAppend) {
  std::string text;
  for (int i = 0; i < 50; ++i) text += ok_line(i) + "\n";
  for (int i = 0; i < 100; ++i) text += warn_line(i) + "\n";
  write_file(log(), text);
  // At 08:00 this writes exactly the text of ok_line(50). It is the 51st ok line, so ok_line(0)
  // goes and the 100 warnings stay.
  ASSERT_TRUE(append_runner_log(vault.path(), "local", "ok", "run 50", at(8, 0)).has_value());
  auto lines = brisol::testing::lines_of(read_file(log()));
  ASSERT_EQ(lines.size(), 150u);
  EXPECT_EQ(lines.front(), ok_line(1));
  EXPECT_EQ(lines[149], ok_line(50));
}

// A log far longer than any kept lines need is read from its end: what the append keeps is what
// a whole read would keep, and a log filled with zeros (one huge damaged line) gives way to the
// new line alone.
TEST_F(RunnerLogAppend, ALongLogIsReadFromItsEnd) {
  std::string text = "# Log\n" + std::string(6 << 20, 'x') + "\n";
  for (int i = 0; i < 200; ++i) text += ok_line(i) + "\r\n" + warn_line(i) + "\r\n";
  write_file(log(), text);
  ASSERT_TRUE(append_runner_log(vault.path(), "local", "WARN", "run", at(8, 0)).has_value());
  std::vector<std::string> expected;
  for (int i = 100; i < 200; ++i) {
    if (i >= 150) expected.push_back(ok_line(i));
    if (i > 100) expected.push_back(warn_line(i));
  }
  expected.push_back("- 2026-08-26 08:00 local WARN run");
  EXPECT_EQ(brisol::testing::lines_of(read_file(log())), expected);

  write_file(log(), "");
  std::filesystem::resize_file(log(), std::uintmax_t{1} << 30);  // sparse: nothing written
  // The last 4 MiB lie in the hole. Whether they are skipped or read as zeros, they give at most
  // one line, which is dropped as the first of the window.
  ASSERT_TRUE(append_runner_log(vault.path(), "local", "ok", "after", at(9, 0)).has_value());
  EXPECT_EQ(read_file(log()), "- 2026-08-26 09:00 local ok after\r\n");
}

// A log whose end window begins in a hole reads as it would with the zeros written: the damaged
// line that holds the hole goes, however far past the hole it runs, and what follows stays.
TEST_F(RunnerLogAppend, AWindowBeginningInAHoleReadsAsWithTheZerosWritten) {
  const std::string lines = ok_line(1) + "\r\n" + warn_line(2) + "\r\n";
  // The damaged line ends after some text, right after the hole, or not at all. In the last case
  // it reaches the end of the file, so only the new line is left.
  for (const std::string& rest :
       {"end of the damaged line\n" + lines, "\n" + lines, std::string("no line end")}) {
    std::string logs[2];
    for (const bool sparse : {false, true}) {
      write_file(log(), "# Log\n");
      constexpr std::uintmax_t kHole = std::uintmax_t{12} << 20;
      if (sparse) {
        // The heading takes 6 bytes, so both variants have the same size and content and differ
        // only in how the zeros are stored.
        std::filesystem::resize_file(log(), 6 + kHole);  // nothing is written
      } else {
        std::ofstream(log(), std::ios::binary | std::ios::app) << std::string(kHole, '\0');
      }
      std::ofstream(log(), std::ios::binary | std::ios::app) << rest;
      ASSERT_TRUE(append_runner_log(vault.path(), "local", "ok", "new", at(9, 0)).has_value());
      logs[sparse ? 1 : 0] = read_file(log());
    }
    EXPECT_EQ(logs[1], logs[0]);
    EXPECT_TRUE(logs[1].ends_with("- 2026-08-26 09:00 local ok new\r\n")) << logs[1];
    EXPECT_EQ(logs[1].find("damaged"), std::string::npos) << logs[1];
  }
}

TEST_F(RunnerLogAppend, WithoutATimeUsesNowInTheSystemZone) {
  platform::FakePlatform fake;
  fake.zone = "America/Chicago";
  // 14:07:59 UTC is 08:07:59 in Chicago in January, at UTC-6; the seconds are cut, not rounded.
  fake.clock = std::chrono::sys_days{std::chrono::year(2026) / 1 / 15} + std::chrono::hours(14) +
               std::chrono::minutes(7) + std::chrono::seconds(59);
  platform::ScopedPlatform scoped(fake);
  ASSERT_TRUE(append_runner_log(vault.path(), "local", "ok", "s").has_value());
  EXPECT_EQ(read_file(log()), "- 2026-01-15 08:07 local ok s\r\n");
}

TEST_F(RunnerLogAppend, WaitsABoundedTimeForTheLockThenGivesUpWritingNothing) {
  std::filesystem::create_directories(vault / "state");
  auto held = platform::try_lock_file(vault / "state/runner-log.lock");
  ASSERT_TRUE(held.has_value());
  // The lock is tried 200 times with 10 ms between tries, so this call takes at least two seconds.
  // It gives up before the log is read or written.
  auto r = append_runner_log(vault.path(), "local", "ok", "s", at(8, 0));
  EXPECT_FALSE(r.has_value());
  EXPECT_FALSE(std::filesystem::exists(log()));

  // The vault lock of a running sync does not block the log.
  auto released = std::move(*held);
  { auto drop = std::move(released); }
  auto sync_lock = platform::try_lock_file(vault / "state/sync.lock");
  ASSERT_TRUE(sync_lock.has_value());
  EXPECT_TRUE(append_runner_log(vault.path(), "local", "ok", "s", at(8, 0)).has_value());
}

TEST_F(RunnerLogAppend, AnUnreadableLogIsLeftAsItWas) {
  // Puts a folder at the log's own path. Only a log that does not exist counts as empty; other
  // read errors end the append before the file is replaced.
  std::filesystem::create_directories(log() / "inner");
  EXPECT_FALSE(append_runner_log(vault.path(), "local", "ok", "s", at(8, 0)).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(log() / "inner"));
}

TEST_F(RunnerLogAppend, AnUnwritableStateFolderIsReturnedAsAnError) {
  write_file(vault / "state", "a file where the folder should be");
  EXPECT_FALSE(append_runner_log(vault.path(), "local", "ok", "s", at(8, 0)).has_value());
}

}  // namespace
}  // namespace brisol::runs

namespace brisol::runs {
namespace {

// Four processes write 20 lines each. All 80 can stay only if no more than 50 of them are ok
// lines, because the retention also applies here.
TEST(RunnerLogConcurrency, ProcessesAppendingAtOnceLoseNoLine) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoPosixProgramsOnWindows);
  TempDir vault;
  auto probe = (brisol::testing::tools_dir() / "runner_log_append_probe").string();
  std::string script;
  for (int p = 0; p < 4; ++p) {
    script += fmt::format("'{}' '{}' r{} 20 & ", probe, vault.path().string(), p);
  }
  // Waits for all the background processes but returns 0 even if one of them failed, so it is the
  // line counts below that show a failed append.
  script += "wait";
  auto r = brisol::testing::run_program({"/bin/sh", "-c", script});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto lines = brisol::testing::lines_of(read_file(vault / "state/runner-log.md"));
  ASSERT_EQ(lines.size(), 80u);
  for (int p = 0; p < 4; ++p) {
    auto runner = fmt::format(" r{} ", p);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find(runner) != l.npos; }),
              20);
  }
}

}  // namespace
}  // namespace brisol::runs
