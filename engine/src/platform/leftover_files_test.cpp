/*
 * Checks the process probe and the file look against the running process and entries made in a
 * temporary folder. Ids that cannot exist must count as not running, and only a regular file
 * reached by its own name may give stamps.
 */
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
  // 1 << 40 is too large for either platform's range check; cut to 32 bits it would be 0.
  for (const std::int64_t id : {std::int64_t{0}, std::int64_t{-4}, std::int64_t{1} << 40}) {
    EXPECT_FALSE(process_running(id)) << id;
  }
}

TEST(LeftoverFiles, OnlyARegularFileItselfHasStamps) {
  TempDir dir;
  testing::write_file(dir / "file", "abc");
  const auto stamps = own_regular_file_stamps(dir / "file");
  ASSERT_TRUE(stamps.is_there());
  EXPECT_EQ(stamps.value().size, 3u);
  EXPECT_EQ(stamps.value().modified_ns, regular_file_stamps(dir / "file").value().modified_ns);
  EXPECT_TRUE(own_regular_file_stamps(dir.path()).is_absent());
  EXPECT_TRUE(own_regular_file_stamps(dir / "missing").is_absent());
}

TEST(LeftoverFiles, ALinkIsNotTheFileItLeadsTo) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
  TempDir dir;
  testing::write_file(dir / "file", "abc");
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_symlink(dir / "missing", dir / "dangling");
  // Following this link would find the three-byte file and answer there.
  EXPECT_TRUE(own_regular_file_stamps(dir / "link").is_absent());
  EXPECT_TRUE(own_regular_file_stamps(dir / "dangling").is_absent());
}

}  // namespace
}  // namespace brisol::platform
