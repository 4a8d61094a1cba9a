#include "vault/new_note_target.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <variant>

#include "support/support.hpp"
#include "support/windows_skips.hpp"

namespace brisol::vault {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Where a new note may go: a ".md" name directly in a note folder, inside the vault, named as
// written ("." and ".." applied), with what is there already. The one-look check of a batch
// answers as the single check, for a folder met the first time and again.
TEST(NewNoteTarget, ANewNoteGoesDirectlyInANoteFolderAsWritten) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
  TempDir vault, outside;
  testing::write_file(vault.path() / "tasks" / "old.md", "---\ntitle: a\n---\n");
  testing::write_file(outside.path() / "x.md", "");
  fs::create_directories(vault.path() / "notes");
  fs::create_directories(vault.path() / "tasks" / "term");
  fs::create_symlink("missing.md", vault.path() / "tasks" / "dangling.md");
  fs::create_symlink(outside.path(), vault.path() / "tasks" / "out");
  fs::create_directories(vault.path() / "archive");
  fs::create_symlink(vault.path() / "archive", vault.path() / "tasks" / "in");

  using Kind = TargetError::Kind;
  struct Case {
    const char* rel;
    std::variant<Kind, std::pair<const char*, bool>> want;  // refusal, or (path made, taken)
  };
  const Case cases[] = {
      {"tasks/new.md", std::pair("tasks/new.md", false)},
      {"tasks/old.md", std::pair("tasks/old.md", true)},
      {"tasks/dangling.md", std::pair("tasks/dangling.md", true)},
      {"tasks/../tasks/new.md", std::pair("tasks/new.md", false)},
      {"tasks/./new.md", std::pair("tasks/new.md", false)},
      {"./tasks/new.md", std::pair("tasks/new.md", false)},
      {"tasks/in/new.md", Kind::InSubFolder},
      {"tasks/term/new.md", Kind::InSubFolder},
      {"archive/sub/new.md", Kind::InSubFolder},
      {"tasks/old.md/new.md", Kind::InSubFolder},
      {"tasks/out/x.md", Kind::EscapesVault},
      {"tasks/out/new.md", Kind::EscapesVault},
      {"notes/new.md", Kind::NotANote},
      {"tasks/new.txt", Kind::NotANote},
      {"new.md", Kind::NotANote},
      {"tasks/a\\b.md", Kind::Backslash},
      {"tasks\\b.md", Kind::Backslash},
      {"tasks/nul.md", Kind::UnholdableName},
  };
  NewNoteTargets batch(vault.path());
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      const fs::path candidate = vault.path() / c.rel;
      const auto one = check_new_note_target(vault.path(), candidate, c.rel);
      if (const Kind* kind = std::get_if<Kind>(&c.want)) {
        ASSERT_FALSE(one.has_value()) << c.rel;
        EXPECT_EQ(one.error().kind, *kind) << c.rel << ": " << one.error().message();
      } else {
        const auto& [rel, taken] = std::get<std::pair<const char*, bool>>(c.want);
        ASSERT_TRUE(one.has_value()) << c.rel << ": " << one.error().message();
        EXPECT_EQ(vault_rel_path(vault.path(), one->path), rel) << c.rel;
        EXPECT_EQ(one->presence.is_there(), taken) << c.rel;
        EXPECT_FALSE(one->presence.cannot_tell()) << c.rel;
      }
      const auto in_batch = batch.check(candidate, c.rel);
      ASSERT_EQ(in_batch.has_value(), one.has_value()) << c.rel;
      if (!one) {
        EXPECT_EQ(in_batch.error(), one.error()) << c.rel;
      } else {
        EXPECT_EQ(in_batch->path, one->path) << c.rel;
        EXPECT_EQ(in_batch->presence.is_there(), one->presence.is_there()) << c.rel;
      }
    }
  }
}

// A folder the batch listed is trusted only until it is looked at again: made a link (even to a
// folder inside the vault) or removed, it is no longer plain, and one the batch never found plain
// is not either.
TEST(NewNoteTarget, ABatchSeesAFolderChangedAfterItsListing) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
  TempDir vault;
  fs::create_directories(vault.path() / "tasks");
  fs::create_directories(vault.path() / "archive");
  fs::create_directories(vault.path() / "courses");
  NewNoteTargets batch(vault.path());
  for (const char* folder : {"tasks", "archive", "courses"}) {
    ASSERT_TRUE(batch.check(vault.path() / folder / "new.md", "new.md"));
    EXPECT_TRUE(batch.still_plain(vault.path() / folder)) << folder;
  }
  fs::rename(vault.path() / "tasks", vault.path() / "old-tasks");
  fs::create_directory_symlink(vault.path() / "old-tasks", vault.path() / "tasks");
  fs::remove(vault.path() / "archive");
  EXPECT_FALSE(batch.still_plain(vault.path() / "tasks"));
  EXPECT_FALSE(batch.still_plain(vault.path() / "archive"));
  EXPECT_TRUE(batch.still_plain(vault.path() / "courses"));
  EXPECT_FALSE(batch.still_plain(vault.path() / "approvals"));
}

}  // namespace
}  // namespace brisol::vault
