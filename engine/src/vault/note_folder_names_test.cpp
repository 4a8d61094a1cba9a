#include "vault/note_folder_names.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host_system.hpp"
#include "support/support.hpp"

namespace brisol::vault {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Every path found is the entry's as the vault-wide listing spells it, its path the name as
// listed; names that read as one path are all found, in listing order; what is no ".md" entry of
// a note folder is not.
TEST(NoteFolderNames, FindsEachEntryByTheVaultPathItReadsAs) {
  TempDir vault;
  testing::write_file(vault / "tasks/a.md", "a");
  testing::write_file(vault / "archive/a.md", "a");
  testing::write_file(vault / "tasks/notes.txt", "n");
  testing::write_file(vault / "tasks/.md", "n");
  testing::write_file(vault / "journal/j.md", "j");
  fs::create_directories(vault / "info/sub.md");
  struct Case {
    std::string rel;
    std::vector<std::string> names;  // as listed, of the entries found
  };
  std::vector<Case> cases = {
      {"tasks/a.md", {"a.md"}},
      {"archive/a.md", {"a.md"}},
      {"info/sub.md", {"sub.md"}},
      {"tasks/notes.txt", {}},
      {"tasks/.md", {}},
      {"journal/j.md", {}},
      {"tasks", {}},
      {"grades/a.md", {}},
  };
  if (!platform::built_for_windows()) {
    // A backslash makes more parts of the path; bytes that are not UTF-8 read as U+FFFD, so two
    // names can read as one path.
    testing::write_file(vault.path() / "tasks" / "x\\y.md", "x");
    testing::write_file(vault.path() / "tasks" / "\xff.md", "1");
    testing::write_file(vault.path() / "tasks" / "\xfe.md", "2");
    cases.push_back({"tasks/x/y.md", {"x\\y.md"}});
    testing::write_file(vault.path() / "tasks" / "a-long-name\\in-it.md", "x");
    cases.push_back({"tasks/a-long-name/in-it.md", {"a-long-name\\in-it.md"}});
    cases.push_back({"tasks/\ufffd.md", {"\xff.md", "\xfe.md"}});
  }
  const NoteFolderNames names(vault.path());
  for (const Case& c : cases) {
    std::vector<std::string> found;
    for (std::uint32_t at = names.find(c.rel); at != NoteFolderNames::kNone;
         at = names.next_same(at)) {
      EXPECT_EQ(names.rel(at), c.rel);
      found.push_back(names.path(vault.path(), at).filename().string());
      EXPECT_EQ(names.path(vault.path(), at).parent_path().filename(),
                fs::path(c.rel).begin()->string());
    }
    std::ranges::sort(found);
    std::vector<std::string> want = c.names;
    std::ranges::sort(want);
    EXPECT_EQ(found, want) << c.rel;
  }
}

// A folder of thousands of notes: each is found, none twice, and a name one byte off is not.
TEST(NoteFolderNames, ThousandsOfNamesAreEachFoundOnce) {
  TempDir vault;
  constexpr int kNotes = 3000;
  for (int i = 0; i < kNotes; ++i) {
    testing::write_file(vault / fmt::format("archive/a-long-shared-name-prefix-{:04}.md", i), "");
  }
  const NoteFolderNames names(vault.path());
  ASSERT_EQ(names.size(), std::uint32_t{kNotes});
  std::vector<char> seen(kNotes, 0);
  for (int i = 0; i < kNotes; ++i) {
    const std::uint32_t at =
        names.find(fmt::format("archive/a-long-shared-name-prefix-{:04}.md", i));
    ASSERT_NE(at, NoteFolderNames::kNone) << i;
    EXPECT_EQ(names.next_same(at), NoteFolderNames::kNone);
    EXPECT_FALSE(seen[at]) << i;
    seen[at] = 1;
    EXPECT_EQ(names.find(fmt::format("archive/a-long-shared-name-prefix-{:04}.mD", i)),
              NoteFolderNames::kNone);
    EXPECT_EQ(names.find(fmt::format("tasks/a-long-shared-name-prefix-{:04}.md", i)),
              NoteFolderNames::kNone);
  }
}

}  // namespace
}  // namespace brisol::vault
