#include "platform/chunked_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/posix_setup.hpp"
#include "support/support.hpp"
#include "support/windows_skips.hpp"

namespace brisol::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Read a stretch at a time, or at offsets from the end, a file gives its bytes as they are; the
// stamps are those of the file as opened.
TEST(ChunkedFile, ReadsInStretchesAndAtOffsets) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\r\n";
  testing::write_file(dir / "a.jsonl", text);
  auto file = ChunkedFile::open(dir / "a.jsonl");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->stamps(), regular_file_stamps(dir / "a.jsonl").value());
  std::string read;
  char buffer[777];
  for (;;) {
    auto got = file->read(buffer);
    ASSERT_TRUE(got.has_value());
    if (*got == 0) break;
    read.append(buffer, *got);
  }
  EXPECT_EQ(read, text);
  auto tail = file->read_at(text.size() - 10, buffer);
  ASSERT_TRUE(tail.has_value());
  EXPECT_EQ(std::string(buffer, *tail), text.substr(text.size() - 10));
  auto past = file->read_at(text.size() + 5, buffer);
  ASSERT_TRUE(past.has_value());
  EXPECT_EQ(*past, 0u);
}

// A file over the limit is refused from its size alone: a sparse file of a gigabyte costs
// nothing to refuse.
TEST(ChunkedFile, AWholeReadWithinALimitRefusesALargerFileUnread) {
  TempDir dir;
  testing::write_file(dir / "small", "twelve bytes");
  auto small = read_whole_file_within(dir / "small", 12);
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(small->bytes, "twelve bytes");
  EXPECT_EQ(small->stamps, regular_file_stamps(dir / "small").value());
  testing::write_file(dir / "empty", "");
  EXPECT_EQ(read_whole_file_within(dir / "empty", 0)->bytes, "");
  auto over = read_whole_file_within(dir / "small", 11);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().code, std::errc::file_too_large);
  testing::write_file(dir / "huge", "");
  fs::resize_file(dir / "huge", std::uintmax_t{1} << 30);
  auto huge = read_whole_file_within(dir / "huge", std::uint64_t{64} << 20);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().code, std::errc::file_too_large);
  // What read_whole_file refuses, this refuses alike.
  auto folder = read_whole_file_within(dir.path(), 100);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().code, std::errc::is_a_directory);
  auto missing = ChunkedFile::open(dir / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
  EXPECT_FALSE(missing.error().opened);
}

// A sparse file read with its holes passed over gives the bytes a plain read gives: the holes'
// lengths stand for their zeros, and a read never misses a stored byte next to a hole.
TEST(ChunkedFile, HolesArePassedOverAndStandForTheirZeros) {
  TempDir dir;
  const fs::path path = dir / "sparse";
  constexpr std::uintmax_t kHole = std::uintmax_t{8} << 20;
  testing::write_file(path, "head");
  fs::resize_file(path, 4 + kHole);  // sparse: nothing is written
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << "middle";
  }
  fs::resize_file(path, 4 + kHole + 6 + kHole);  // it ends in a hole
  const std::string expected =
      "head" + std::string(kHole, '\0') + "middle" + std::string(kHole, '\0');

  auto file = ChunkedFile::open(path);
  ASSERT_TRUE(file.has_value());
  // What an append adds once the file is open is read as the bytes it is, not as the hole's.
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << "appended";
  }
  std::string read;
  std::uint64_t passed_over = 0;
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    if (const std::uint64_t hole = file->skip_hole(); hole > 0) {
      passed_over += hole;
      read.append(static_cast<std::size_t>(hole), '\0');
      continue;
    }
    auto got = file->read(buffer);
    ASSERT_TRUE(got.has_value());
    if (*got == 0) break;
    read.append(buffer.data(), *got);
  }
  EXPECT_TRUE(read == expected + "appended") << read.size() << " bytes read of " << expected.size();
  EXPECT_EQ(file->hole_at(0), 0u);                // stored bytes
  EXPECT_EQ(file->hole_at(expected.size()), 0u);  // the end as opened
  if (passed_over == 0) GTEST_SKIP() << "this file system (or system) keeps no holes";
  EXPECT_GE(passed_over, kHole);  // most of both holes went unread
  const std::uint64_t last = file->hole_at(expected.size() - 1000);  // to the appended block
  EXPECT_GT(last, 0u);
  EXPECT_LE(last, 1000u);
  const std::uint64_t middle = file->hole_at(4 + kHole / 2);
  EXPECT_GT(middle, 0u);
  EXPECT_LE(middle, kHole / 2);
  // hole_at leaves read() where it was.
  auto again = ChunkedFile::open(path);
  char two[2];
  ASSERT_EQ(again->read(two), 2u);
  EXPECT_EQ(again->hole_at(4 + kHole / 2), middle);
  ASSERT_EQ(again->read(two), 2u);
  EXPECT_EQ(std::string(two, 2), "ad");
}

TEST(ChunkedFile, AFifoIsRefusedWithoutWaiting) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoFifosOnWindows);
  TempDir dir;
  ASSERT_TRUE(testing::make_fifo(dir / "fifo"));
  auto fifo = ChunkedFile::open(dir / "fifo");
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error().code, std::errc::invalid_argument);
}

}  // namespace
}  // namespace brisol::platform
