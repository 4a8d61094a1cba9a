/*
 * Runs the platform's file calls against real temporary folders and checks that both system forms
 * give the same answers: what is there, what is absent, and what cannot be told. Listings go
 * through sorted_entries, which reads a folder by list_folder and by visit_folder and compares the
 * two. Link cases run outside Windows only, and the checks on long path text are built for Windows
 * only. Many calls return a std::error_code, so an expected false means success and an expected
 * true means that some error came back.
 */
#include "platform/file_system.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_system.hpp"
#include "platform/path_text.hpp"
#include "support/support.hpp"
#include "support/windows_skips.hpp"

#ifdef _WIN32
#include "platform/windows_text.hpp"
#endif

namespace brisol::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The kind a look found; none when absent. A look that cannot tell fails the test.
std::optional<EntryKind> found(const KindLook& look) {
  // The message is streamed only when the expectation fails, so error() is read just for a look
  // that holds one.
  EXPECT_FALSE(look.cannot_tell()) << look.error().message();
  if (!look.is_there()) return std::nullopt;
  return look.kind();
}

std::vector<std::pair<std::string, EntryKind>> sorted_entries(const fs::path& folder) {
  auto listed = list_folder(folder);
  EXPECT_TRUE(listed.is_there()) << folder << ": " << listed.error().message();
  std::vector<std::pair<std::string, EntryKind>> out;
  if (listed.is_there()) {
    for (const FolderEntry& e : listed.value()) out.emplace_back(e.name, e.kind);
  }
  // The order a folder is read in is not fixed, so both lists are sorted before they are compared.
  std::sort(out.begin(), out.end());
  // The visiting form hands the same entries, and counts them.
  std::vector<std::pair<std::string, EntryKind>> visited;
  const auto count = visit_folder(folder, [&](std::string_view name, EntryKind kind) {
    // The name is copied because the view may not outlive the call.
    visited.emplace_back(std::string(name), kind);
  });
  EXPECT_TRUE(count.is_there()) << folder;
  if (count.is_there()) {
    EXPECT_EQ(count.value(), visited.size());
  }
  std::sort(visited.begin(), visited.end());
  EXPECT_EQ(visited, out) << folder;
  return out;
}

TEST(FileSystem, ListsEveryEntryWithWhatItIsAndFailsInsteadOfReadingEmpty) {
  TempDir dir;
  testing::write_file(dir / "a.md", "a");
  // A name outside ASCII has to come back as the same UTF-8 bytes, whatever form the system
  // stores.
  testing::write_file(dir.path() / path_from_utf8("r\u00e9sum\u00e9.md"), "r");
  ASSERT_FALSE(make_folders(dir / "sub.md"));
  // Written in sorted order, as sorted_entries returns it: the pairs compare by the bytes of the
  // name first.
  std::vector<std::pair<std::string, EntryKind>> want = {
      {"a.md", EntryKind::Regular},
      {"r\u00e9sum\u00e9.md", EntryKind::Regular},
      {"sub.md", EntryKind::Directory},
  };
  if (!built_for_windows()) {
    fs::create_symlink(dir / "a.md", dir / "link.md");
    fs::create_symlink(dir / "nowhere", dir / "dangling.md");
    // Both links are listed as Link, the one to a file and the one to nothing alike, because a
    // listing does not follow them. They are added at the end, so the list is sorted again.
    want.insert(want.end(), {{"dangling.md", EntryKind::Link}, {"link.md", EntryKind::Link}});
    std::sort(want.begin(), want.end());
  }
  EXPECT_EQ(sorted_entries(dir.path()), want);
  // An empty folder is there with no entries, which is a different answer from the absent one
  // below.
  EXPECT_TRUE(sorted_entries(dir / "sub.md").empty());

  EXPECT_TRUE(list_folder(dir / "missing").is_absent());
  // A missing parent counts as absent just as a missing last part does.
  EXPECT_TRUE(list_folder(dir / "missing" / "below").is_absent());
  const auto none = [](std::string_view, EntryKind) {};
  EXPECT_TRUE(visit_folder(dir / "missing", none).is_absent());
  struct Case {
    fs::path folder;
    std::errc error;
  };
  std::vector<Case> cases = {
      {dir / "a.md", std::errc::not_a_directory},
  };
  // A folder that is there and cannot be listed (as root, no permission bit stops a listing):
  // a link that leads to itself.
  if (!built_for_windows()) {
    fs::create_symlink(dir / "loop", dir / "loop");
    cases.push_back({dir / "loop", std::errc::too_many_symbolic_link_levels});
  }
  for (const Case& c : cases) {
    const auto listed = list_folder(c.folder);
    ASSERT_TRUE(listed.cannot_tell()) << c.folder;
    // The code is compared with a portable std::errc condition, so one table of cases serves both
    // systems.
    EXPECT_EQ(listed.error(), c.error) << c.folder << ": " << listed.error().message();
    const auto visited = visit_folder(c.folder, none);
    ASSERT_TRUE(visited.cannot_tell()) << c.folder;
    EXPECT_EQ(visited.error(), c.error) << c.folder;
  }
}

TEST(FileSystem, LooksFollowingLinksMakesFoldersAndRemovesEntries) {
  TempDir dir;
  testing::write_file(dir / "a.md", "a");
  EXPECT_EQ(found(entry_kind(dir / "a.md")), EntryKind::Regular);
  EXPECT_EQ(found(entry_kind(dir.path())), EntryKind::Directory);
  EXPECT_EQ(found(entry_kind(dir / "missing")), std::nullopt);
  if (!built_for_windows()) {
    fs::create_symlink(dir / "a.md", dir / "link.md");
    fs::create_symlink(dir / "nowhere", dir / "dangling.md");
    EXPECT_EQ(found(entry_kind(dir / "link.md")), EntryKind::Regular);
    // The look follows the link to a missing target, so it is absent although the folder lists the
    // link.
    EXPECT_EQ(found(entry_kind(dir / "dangling.md")), std::nullopt);
  }

  EXPECT_FALSE(make_folders(dir / "x" / "y" / "z"));
  EXPECT_EQ(found(entry_kind(dir / "x" / "y" / "z")), EntryKind::Directory);
  EXPECT_FALSE(make_folders(dir / "x" / "y"));  // there already
  // A file already has the name, or stands on the way in the next call. Both have to fail, and the
  // file must still be there afterwards.
  EXPECT_TRUE(make_folders(dir / "a.md"));
  EXPECT_TRUE(make_folders(dir / "a.md" / "below"));
  EXPECT_EQ(found(entry_kind(dir / "a.md")), EntryKind::Regular);

  EXPECT_FALSE(remove_entry(dir / "x" / "y" / "z"));
  EXPECT_EQ(found(entry_kind(dir / "x" / "y" / "z")), std::nullopt);
  // Only z was removed, so x still holds y and the removal is refused.
  EXPECT_TRUE(remove_entry(dir / "x"));  // a folder that is not empty stays
  EXPECT_EQ(found(entry_kind(dir / "x" / "y")), EntryKind::Directory);
  // Removing what is not there succeeds, so a caller need not look first.
  EXPECT_FALSE(remove_entry(dir / "missing"));
  ASSERT_FALSE(link_file(dir / "a.md", dir / "b.md"));
  EXPECT_EQ(testing::read_file(dir / "b.md"), "a");
  // The second link finds b.md taken: an existing name is refused and not replaced.
  EXPECT_EQ(link_file(dir / "a.md", dir / "b.md"), std::errc::file_exists);
  // Removing one name leaves the content reachable by the other, as both are hard links to one
  // file.
  EXPECT_FALSE(remove_entry(dir / "a.md"));
  EXPECT_EQ(found(entry_kind(dir / "a.md")), std::nullopt);
  EXPECT_EQ(testing::read_file(dir / "b.md"), "a");

  // The dots reduce to x/y, which still exists because the removal of x was refused above.
  const auto canonical = canonical_path(dir / "x" / "." / "y" / ".." / "y");
  ASSERT_TRUE(canonical.is_there());
  EXPECT_EQ(canonical.value(), canonical_path(dir / "x" / "y").value());
  EXPECT_TRUE(canonical_path(dir / "missing").is_absent());
}

// A vault deep in a synced folder: every call works on a path far past 260 characters, which
// Windows takes only in the long form.
TEST(FileSystem, PathsPastTheOld260CharacterLimitWork) {
  TempDir dir;
  fs::path deep = dir.path();
  // Each name is 60 letters and one accented letter: 61 characters, or 62 bytes in UTF-8. Six of
  // them with their separators add 378 bytes, past the 300 checked next even with a short
  // temporary folder, and more than 260 characters too.
  for (int i = 0; i < 6; ++i) deep /= path_from_utf8(std::string(60, 'a' + i) + "\u00e9");
  ASSERT_GT(path_utf8(deep).size(), 300u);
  ASSERT_FALSE(make_folders(deep / "state" / "journal"));
  EXPECT_EQ(found(entry_kind(deep / "state" / "journal")), EntryKind::Directory);
  testing::write_file(deep / "state" / "journal" / "2026-03-04.jsonl", "{}\n");
  // Goes through both listing forms, so each is tried on the long path.
  EXPECT_EQ(
      sorted_entries(deep / "state" / "journal"),
      (std::vector<std::pair<std::string, EntryKind>>{{"2026-03-04.jsonl", EntryKind::Regular}}));
  EXPECT_EQ(stored_name(deep / "state" / "journal" / "2026-03-04.jsonl").value(),
            "2026-03-04.jsonl");
  // Gives the link call two long paths at once, the existing file and the new name.
  ASSERT_FALSE(link_file(deep / "state" / "journal" / "2026-03-04.jsonl", deep / "linked"));
  EXPECT_EQ(found(entry_kind(deep / "linked")), EntryKind::Regular);
  EXPECT_FALSE(remove_entry(deep / "linked"));
  // Both sides are made canonical, so the check holds even if the temporary folder's own path is
  // not.
  const auto canonical = canonical_path(deep / "state" / ".." / "state");
  ASSERT_TRUE(canonical.is_there());
  EXPECT_EQ(path_utf8(canonical.value()), path_utf8(canonical_path(deep / "state").value()));
#ifdef _WIN32
  // The text the file calls get: the long form, "\" only, "." and ".." applied.
  const fs::path journal = deep / "state" / "." / "journal";
  const SystemPathText held(journal);
  const std::wstring_view text = held.view();
  EXPECT_TRUE(text.starts_with(L"\\\\?\\")) << narrow_utf16(text);
  EXPECT_EQ(text.find(L'/'), std::wstring_view::npos) << narrow_utf16(text);
  EXPECT_TRUE(text.ends_with(L"\\state\\journal")) << narrow_utf16(text);
  // A short path goes as it is.
  const fs::path short_path(L"C:/x/y.md");
  EXPECT_EQ(std::wstring(SystemPathText(short_path).view()), L"C:/x/y.md");
#endif
}

TEST(FileSystem, StoredNameIsTheSpellingTheFolderHolds) {
  TempDir dir;
  testing::write_file(dir / "essay.md", "e");
  // Asked for in the spelling it was written with, the name comes back unchanged on both systems.
  EXPECT_EQ(stored_name(dir / "essay.md").value(), "essay.md");
  EXPECT_TRUE(stored_name(dir / "missing.md").is_absent());
  // Windows finds a name whatever its letter case; Linux has no such name.
  if (built_for_windows()) {
    EXPECT_EQ(stored_name(dir / "ESSAY.md").value(), "essay.md");
  } else {
    EXPECT_TRUE(stored_name(dir / "ESSAY.md").is_absent());
  }
}

}  // namespace
}  // namespace brisol::platform
