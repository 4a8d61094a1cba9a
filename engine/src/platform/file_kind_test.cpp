#include "platform/file_kind.hpp"

#include <gtest/gtest.h>

#include <concepts>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host_system.hpp"
#include "platform/leftover_files.hpp"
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
    std::optional<EntryKind> kind;  // none: absent
  };
  std::vector<Case> cases = {
      {dir / "note.md", EntryKind::Regular},
      {dir / "folder", EntryKind::Directory},
      {dir / "missing.md", std::nullopt},
      {dir / "missing" / "below.md", std::nullopt},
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
                                  {dir / "link-to-folder" / "inside.md", std::nullopt},
                              });
  }
  for (const auto& c : cases) {
    const KindLook kind = entry_kind_no_follow(c.path);
    if (c.kind) {
      ASSERT_TRUE(kind.is_there()) << c.path;
      EXPECT_EQ(kind.kind(), *c.kind) << c.path;
    } else {
      EXPECT_TRUE(kind.is_absent()) << c.path;
    }
  }
  // Below a file nothing can be: absent, as below a missing folder.
  EXPECT_TRUE(entry_kind_no_follow(dir / "note.md" / "below.md").is_absent());
  // A look that fails (a name longer than the system takes) is neither a kind nor absent.
  if (!built_for_windows()) {
    const KindLook failed = entry_kind_no_follow(dir / std::string(300, 'n'));
    EXPECT_TRUE(failed.cannot_tell());
    EXPECT_FALSE(failed.is_absent());
    EXPECT_FALSE(failed.is_there());
  }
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
  ASSERT_TRUE(file.is_there());
  EXPECT_EQ(file.value().size, 12u);
  EXPECT_EQ(file.value(), regular_file_stamps(dir / "note.md").value());
  EXPECT_EQ(file_stamps(dir / "link").value(), file.value());
  // A folder has stamps too, where the regular-file look gives none.
  EXPECT_TRUE(file_stamps(dir / "folder").is_there());
  EXPECT_TRUE(regular_file_stamps(dir / "folder").is_absent());
  EXPECT_TRUE(file_stamps(dir / "missing").is_absent());
  EXPECT_TRUE(file_stamps(dir / "note.md" / "below").is_absent());
}

// No look answers as a kind or as a truth value: "cannot tell" would then read as "not a folder"
// or "absent" wherever a caller forgot it.
template <class L, class V>
concept Comparable = requires(const L& l, const V& v) {
  l == v;
};
template <class L, class V>
concept ComparableNot = requires(const L& l, const V& v) {
  l != v;
};
template <class L>
concept Testable = requires(const L& l) {
  l ? 1 : 0;
}
|| requires(const L& l) { !l; };
template <class L>
concept ReadAsBool =
    std::convertible_to<L, bool> || std::constructible_from<bool, L> || Testable<L>;

TEST(FileKind, LooksRefuseKindsAndTruthValues) {
  static_assert(!Comparable<KindLook, EntryKind>);
  static_assert(!Comparable<EntryKind, KindLook>);
  static_assert(!ComparableNot<KindLook, EntryKind>);
  static_assert(!ComparableNot<EntryKind, KindLook>);
  static_assert(!Comparable<KindLook, KindLook>);
  static_assert(!ReadAsBool<KindLook>);
  static_assert(!ReadAsBool<Presence>);
  static_assert(!ReadAsBool<Look<FileStamps>>);
  static_assert(!Comparable<Look<FileStamps>, FileStamps>);
  static_assert(!Comparable<Look<std::string>, std::string>);
  static_assert(!ReadAsBool<Look<std::string>>);
  static_assert(!ReadAsBool<Look<FileIdentity>>);
  static_assert(!Comparable<Look<FileIdentity>, FileIdentity>);
  static_assert(!Comparable<Look<FileIdentity>, Look<FileIdentity>>);
  static_assert(!Comparable<Look<FileIdentity>, std::optional<FileIdentity>>);
  static_assert(!ReadAsBool<Look<FileFacts>>);
  // Every look at identity and stamps answers with the three outcomes, none with an optional.
  static_assert(
      std::same_as<decltype(file_identity(std::declval<const fs::path&>())), Look<FileIdentity>>);
  static_assert(
      std::same_as<decltype(file_facts(std::declval<const fs::path&>())), Look<FileFacts>>);
  static_assert(std::same_as<decltype(regular_file_stamps(std::declval<const fs::path&>())),
                             Look<FileStamps>>);
  static_assert(std::same_as<decltype(own_regular_file_stamps(std::declval<const fs::path&>())),
                             Look<FileStamps>>);
  static_assert(
      std::same_as<decltype(std::declval<const FolderHandle&>().regular_file_stamps(std::string())),
                   Look<FileStamps>>);
  // A look's kind, once it is there, compares as a kind.
  static_assert(Comparable<decltype(std::declval<KindLook>().kind()), EntryKind>);
}

}  // namespace
}  // namespace brisol::platform
