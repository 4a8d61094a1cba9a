#include "platform/durable_append.hpp"

#include <gtest/gtest.h>

#include "support/support.hpp"
#include "support/windows_skips.hpp"

namespace brisol::platform {
namespace {

using testing::TempDir;

TEST(DurableAppend, AppendsWholeLinesAndCreatesTheFile) {
  TempDir dir;
  auto file = dir / "log.jsonl";
  ASSERT_TRUE(durable_append(file, "first\r\n").has_value());
  ASSERT_TRUE(durable_append(file, "second\r\n").has_value());
  EXPECT_EQ(testing::read_file(file), "first\r\nsecond\r\n");
}

TEST(DurableAppend, ReportsTheOperatingSystemsErrorText) {
  TempDir dir;
  auto missing = durable_append(dir / "no-such-folder" / "log.jsonl", "x\r\n");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory");

  // A folder in the file's place cannot be opened for writing.
  std::filesystem::create_directories(dir / "taken.jsonl");
  auto taken = durable_append(dir / "taken.jsonl", "x\r\n");
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error(), "Is a directory");
}

// A log that is a link (to a file, or dangling) is never written through or made: the append is
// refused by name and the file the link names stays as it was.
TEST(DurableAppend, NeverAppendsThroughALink) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
  TempDir dir;
  testing::write_file(dir / "outside.txt", "mine\n");
  std::filesystem::create_symlink(dir / "outside.txt", dir / "to-file.jsonl");
  std::filesystem::create_symlink(dir / "made.txt", dir / "dangling.jsonl");
  for (const char* name : {"to-file.jsonl", "dangling.jsonl"}) {
    const auto link = dir / name;
    const std::string refused = link.string() + ": a symbolic link; refused";
    EXPECT_EQ(durable_append(link, "x\r\n").error(), refused);
    EXPECT_EQ(durable_append_line(link, "x\r\n").error(), refused);
    const auto stamped = append_line_stamped(link, "x\r\n", LineFlush::Deferred);
    ASSERT_FALSE(stamped.has_value());
    EXPECT_EQ(stamped.error().text, refused);
    EXPECT_FALSE(stamped.error().opened);
    const auto held = HeldLineLog::open(link);
    ASSERT_FALSE(held.has_value());
    EXPECT_EQ(held.error().text, refused);
  }
  EXPECT_EQ(testing::read_file(dir / "outside.txt"), "mine\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "made.txt"));
}

TEST(DurableAppend, StampedLinesReportTheFileAsLeftAndStillMendATornEnd) {
  TempDir dir;
  const auto file = dir / "log.jsonl";
  auto first = append_line_stamped(file, "a\r\n", LineFlush::Now);
  ASSERT_TRUE(first.has_value()) << first.error().text;
  ASSERT_TRUE(first->stamps.has_value());
  EXPECT_EQ(*first->stamps, regular_file_stamps(file).value());
  // Another writer leaves a torn line after this process's own last line: the next line still
  // starts on a line of its own.
  testing::write_file(file, "a\r\nfrag");
  auto second = append_line_stamped(file, "b\r\n", LineFlush::Now);
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(append_line_stamped(file, "c\r\n", LineFlush::Now).has_value());
  testing::write_file(dir / "other.jsonl", "torn");
  ASSERT_TRUE(durable_append_line(dir / "other.jsonl", "d\r\n").has_value());
  EXPECT_EQ(testing::read_file(file), "a\r\nfrag\r\nb\r\nc\r\n");
  EXPECT_EQ(testing::read_file(dir / "other.jsonl"), "torn\r\nd\r\n");

  // A file that cannot be opened is told apart: nothing was written, the append may be retried.
  auto missing = append_line_stamped(dir / "no-such-folder" / "log.jsonl", "x\r\n", LineFlush::Now);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text, "No such file or directory");
  EXPECT_FALSE(missing.error().opened);
}

TEST(DurableAppend, DeferredLinesAreFlushedOnlyWhileTheNameStillHoldsTheirFile) {
  TempDir dir;
  const auto file = dir / "log.jsonl";
  auto made = append_line_stamped(file, "a\r\n", LineFlush::Deferred);
  ASSERT_TRUE(made.has_value()) << made.error().text;
  EXPECT_TRUE(made->created);
  ASSERT_TRUE(made->stamps.has_value());
  auto more = append_line_stamped(file, "b\r\n", LineFlush::Deferred);
  ASSERT_TRUE(more.has_value());
  EXPECT_FALSE(more->created);
  EXPECT_EQ(testing::read_file(file), "a\r\nb\r\n");
  EXPECT_TRUE(sync_appended_file(file, made->stamps->identity).has_value());

  // The lines' file moved away and another took its name: flushing the name does not make the
  // lines durable, and says so; so does a name with nothing behind it.
  std::filesystem::rename(file, dir / "moved.jsonl");
  testing::write_file(file, "other\r\n");
  auto replaced = sync_appended_file(file, made->stamps->identity);
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error(), "No such file or directory");
  std::filesystem::remove(file);
  EXPECT_FALSE(sync_appended_file(file, made->stamps->identity).has_value());
}

// A held log takes many appends through one open: each is still a whole line at the file's end,
// so lines another writer appends (or tears) between them are kept and never glued to.
TEST(DurableAppend, AHeldLogAppendsWholeLinesAroundOtherWritersAndFlushesOnlyItsOwnFile) {
  TempDir dir;
  const auto file = dir / "log.jsonl";
  auto log = HeldLineLog::open(file);
  ASSERT_TRUE(log.has_value()) << log.error().text;
  EXPECT_TRUE(log->created());
  auto first = log->append("a\r\n");
  ASSERT_TRUE(first.has_value()) << first.error().text;
  ASSERT_TRUE(first->stamps.has_value());
  EXPECT_EQ(*first->stamps, regular_file_stamps(file).value());
  ASSERT_TRUE(durable_append_line(file, "other\r\n").has_value());
  ASSERT_TRUE(log->append("b\r\nc\r\n").has_value());
  ASSERT_TRUE(durable_append(file, "torn").has_value());
  ASSERT_TRUE(log->append("d\r\n").has_value());
  EXPECT_EQ(testing::read_file(file), "a\r\nother\r\nb\r\nc\r\ntorn\r\nd\r\n");
  EXPECT_TRUE(log->sync().has_value());
  EXPECT_FALSE(HeldLineLog::open(file)->created());

  // Its file moved away and another took the name: the flush does not make the lines durable
  // where the name leads, and says so.
  std::filesystem::rename(file, dir / "moved.jsonl");
  testing::write_file(file, "other\r\n");
  ASSERT_TRUE(log->append("e\r\n").has_value());
  auto replaced = log->sync();
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error(), "No such file or directory");
  EXPECT_EQ(testing::read_file(file), "other\r\n");

  // A file that cannot be opened is told apart, as for a single append.
  auto missing = HeldLineLog::open(dir / "no-such-folder" / "log.jsonl");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text, "No such file or directory");
  EXPECT_FALSE(missing.error().opened);
}

}  // namespace
}  // namespace brisol::platform
