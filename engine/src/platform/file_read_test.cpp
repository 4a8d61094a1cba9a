#include "platform/file_read.hpp"

#include <gtest/gtest.h>

#include "support/support.hpp"

namespace brisol::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(FileRead, ReadsWholeFilesWithTheirStamps) {
  TempDir dir;
  for (const std::string& text : {std::string(), std::string("one line\n"),
                                  std::string(70000, 'x') + std::string("\0tail", 5)}) {
    testing::write_file(dir / "f", text);
    auto read = read_whole_file(dir / "f");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->bytes, text);
    EXPECT_EQ(read->stamps.size, text.size());
    EXPECT_EQ(read->stamps.identity, file_identity(dir / "f"));
    const auto written = fs::last_write_time(dir / "f");
    EXPECT_EQ(read->stamps.modified_ns,
              std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::file_clock::to_sys(written).time_since_epoch())
                  .count());
  }
}

TEST(FileRead, FoldersAndMissingFilesAreErrors) {
  TempDir dir;
  auto folder = read_whole_file(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().code, std::errc::is_a_directory);
  auto missing = read_whole_file(dir / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
  EXPECT_FALSE(missing.error().opened);
}

}  // namespace
}  // namespace brisol::platform
