#include "platform/file_read.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/host_system.hpp"
#include "platform/path_text.hpp"
#include "support/posix_setup.hpp"
#include "support/support.hpp"
#include "support/windows_skips.hpp"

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
    EXPECT_EQ(read->stamps.identity, file_identity(dir / "f").value());
    const auto written = fs::last_write_time(dir / "f");
    const std::int64_t library_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::file_clock::to_sys(written).time_since_epoch())
                                        .count();
    // The Windows C++ library gives whole seconds only: the stamp agrees with it to the second.
    constexpr std::int64_t kSecond = 1'000'000'000;
    if (built_for_windows()) {
      EXPECT_EQ(read->stamps.modified_ns / kSecond, library_ns / kSecond);
    } else {
      EXPECT_EQ(read->stamps.modified_ns, library_ns);
    }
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

// Names and stamps looked up in a held folder agree with the path-based calls; links are followed
// as there, and what is not a regular file has no stamps.
// A FIFO would hold the read until a writer came, and a device (a note linked to /dev/zero) could
// be read from forever: neither is read.
TEST(FileRead, OnlyRegularFilesAreRead) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoFifosOnWindows);
  TempDir dir;
  ASSERT_TRUE(testing::make_fifo(dir / "fifo"));
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_symlink("/dev/null", dir / "null");
  for (const char* name : {"fifo", "zero", "null"}) {
    const auto read = read_whole_file(dir / name);
    ASSERT_FALSE(read.has_value()) << name;
    EXPECT_EQ(read.error().code, std::errc::invalid_argument) << name;
    EXPECT_TRUE(read.error().opened) << name;
  }
}

TEST(FileRead, HeldFolderLookups) {
  TempDir dir;
  testing::write_file(dir / "a.md", "a");
  fs::create_directory(dir / "sub.md");
  // The C++ library cannot make links on Windows: the rest holds there without one.
  const bool links = !built_for_windows();
  if (links) fs::create_symlink(dir / "a.md", dir / "link.md");

  // Names are handed over as UTF-8, whatever code page the system uses for narrow texts.
  const std::string accented = "t\u00e2che \u2013 copie.md";
  testing::write_file(dir.path() / path_from_utf8(accented), "b");

  const FolderHandle held(dir.path());
  ASSERT_TRUE(held.is_open());
  for (const std::string name :
       {std::string("a.md"), std::string("link.md"), std::string("sub.md"),
        std::string("missing.md"), std::string(), std::string("sub.md/x"), accented}) {
    const auto by_name = held.regular_file_stamps(name);
    const auto by_path = regular_file_stamps(dir.path() / path_from_utf8(name));
    ASSERT_EQ(by_name.is_there(), by_path.is_there()) << name;
    EXPECT_FALSE(by_name.cannot_tell()) << name;
    EXPECT_FALSE(by_path.cannot_tell()) << name;
    if (by_name.is_there()) {
      EXPECT_EQ(by_name.value(), by_path.value()) << name;
    }
  }
  EXPECT_EQ(held.regular_file_stamps("link.md").is_there(), links);
  EXPECT_TRUE(held.regular_file_stamps("sub.md").is_absent());
  EXPECT_TRUE(held.regular_file_stamps(accented).is_there());
  // A folder that is not there holds nothing.
  const FolderHandle missing(dir / "missing");
  EXPECT_FALSE(missing.is_open());
  EXPECT_TRUE(missing.regular_file_stamps("a.md").is_absent());
}

}  // namespace
}  // namespace brisol::platform
