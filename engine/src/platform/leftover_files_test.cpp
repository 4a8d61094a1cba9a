#include "platform/leftover_files.hpp"

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "support/support.hpp"
#include "support/windows_skips.hpp"

namespace brisol::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(LeftoverFiles, ThisProcessRunsAndNoProcessHasAnImpossibleId) {
  EXPECT_TRUE(process_running(current().process_id()));
  for (const std::int64_t id : {std::int64_t{0}, std::int64_t{-4}, std::int64_t{1} << 40}) {
    EXPECT_FALSE(process_running(id)) << id;
  }
}

TEST(LeftoverFiles, OnlyARegularFileItselfHasStamps) {
  TempDir dir;
  testing::write_file(dir / "file", "abc");
  const auto stamps = own_regular_file_stamps(dir / "file");
  ASSERT_TRUE(stamps.has_value());
  EXPECT_EQ(stamps->size, 3u);
  EXPECT_EQ(stamps->modified_ns, regular_file_stamps(dir / "file")->modified_ns);
  EXPECT_FALSE(own_regular_file_stamps(dir.path()).has_value());
  EXPECT_FALSE(own_regular_file_stamps(dir / "missing").has_value());
}

TEST(LeftoverFiles, ALinkIsNotTheFileItLeadsTo) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
  TempDir dir;
  testing::write_file(dir / "file", "abc");
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_symlink(dir / "missing", dir / "dangling");
  EXPECT_FALSE(own_regular_file_stamps(dir / "link").has_value());
  EXPECT_FALSE(own_regular_file_stamps(dir / "dangling").has_value());
}

}  // namespace
}  // namespace brisol::platform
