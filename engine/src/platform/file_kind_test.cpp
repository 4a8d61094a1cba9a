#include "platform/file_kind.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "platform/host_system.hpp"
#include "support/posix_setup.hpp"
#include "support/support.hpp"
#include "support/windows_skips.hpp"

namespace brisol::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(FileKind, NamesWhatIsThereWithoutFollowingTheLastLink) {
  TempDir dir;
  testing::write_file(dir / "note.md", "x");
  fs::create_directory(dir / "folder");
  struct Case {
    fs::path path;
    EntryKind kind;
  };
  std::vector<Case> cases = {
      {dir / "note.md", EntryKind::Regular},
      {dir / "folder", EntryKind::Directory},
      {dir / "missing.md", EntryKind::Missing},
      {dir / "missing" / "below.md", EntryKind::Missing},
  };
  // Links and FIFOs cannot be made on Windows (the C++ library makes no links there).
  if (!built_for_windows()) {
    fs::create_symlink(dir / "note.md", dir / "link-to-file");
    fs::create_directory_symlink(dir / "folder", dir / "link-to-folder");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    ASSERT_TRUE(testing::make_fifo(dir / "fifo"));
    cases.insert(cases.end(), {
                                  {dir / "link-to-file", EntryKind::Link},
                                  {dir / "link-to-folder", EntryKind::Link},
                                  {dir / "dangling", EntryKind::Link},
                                  {dir / "fifo", EntryKind::Other},
                                  // A link on the way is followed: only the last name is looked
                                  // at as itself.
                                  {dir / "link-to-folder" / "inside.md", EntryKind::Missing},
                              });
  }
  for (const auto& c : cases) {
    auto kind = entry_kind_no_follow(c.path);
    ASSERT_TRUE(kind.has_value()) << c.path;
    EXPECT_EQ(*kind, c.kind) << c.path;
  }
  // Below a file nothing can be: absent, as below a missing folder.
  EXPECT_EQ(entry_kind_no_follow(dir / "note.md" / "below.md"), EntryKind::Missing);
}

TEST(FileKind, PresenceTellsAbsentFromCannotTell) {
  TempDir dir;
  testing::write_file(dir / "note.md", "x");
  EXPECT_TRUE(presence_no_follow(dir / "note.md").is_there());
  EXPECT_TRUE(presence_no_follow(dir / "missing.md").is_absent());
  EXPECT_TRUE(presence_no_follow(dir / "note.md" / "below.md").is_absent());
  // A look that fails (here a name longer than the system takes) tells nothing either way.
  if (!built_for_windows()) {
    const Presence failed = presence_no_follow(dir / std::string(300, 'n'));
    EXPECT_TRUE(failed.cannot_tell());
    EXPECT_FALSE(failed.is_absent());
    EXPECT_TRUE(failed.error());
  }
}

TEST(FileKind, StampsOfAnythingTheLinksLeadTo) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
  TempDir dir;
  testing::write_file(dir / "note.md", "twelve bytes");
  fs::create_symlink(dir / "note.md", dir / "link");
  fs::create_directory(dir / "folder");
  const auto file = file_stamps(dir / "note.md");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->size, 12u);
  EXPECT_EQ(file, regular_file_stamps(dir / "note.md"));
  EXPECT_EQ(file_stamps(dir / "link"), file);
  // A folder has stamps too, where the regular-file look gives none.
  EXPECT_TRUE(file_stamps(dir / "folder").has_value());
  EXPECT_FALSE(regular_file_stamps(dir / "folder").has_value());
  EXPECT_FALSE(file_stamps(dir / "missing").has_value());
}

}  // namespace
}  // namespace brisol::platform
