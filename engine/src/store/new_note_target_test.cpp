#include "store/new_note_target.hpp"

#include <gtest/gtest.h>

#include "support/support.hpp"
#include "support/windows_skips.hpp"

namespace brisol::inline store {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The one-look check must answer as the three checks a create made one after another did, for
// plain paths and for paths through links alike.
TEST(NewNoteTarget, AnswersAsTheContainmentNoteAndExistenceChecksDo) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
  TempDir vault, outside;
  testing::write_file(vault.path() / "tasks" / "old.md", "---\ntitle: a\n---\n");
  testing::write_file(outside.path() / "x.md", "");
  fs::create_directories(vault.path() / "notes");
  fs::create_symlink("missing.md", vault.path() / "tasks" / "dangling.md");
  fs::create_symlink(outside.path(), vault.path() / "tasks" / "out");
  fs::create_directories(vault.path() / "archive");
  fs::create_symlink(vault.path() / "archive", vault.path() / "tasks" / "in");

  struct Case {
    const char* rel;
    std::optional<bool> taken;  // none: refused
  };
  const Case cases[] = {
      {"tasks/new.md", false},        {"tasks/old.md", true}, {"tasks/dangling.md", true},
      {"tasks/in/new.md", false},     {"tasks/out/x.md", {}}, {"tasks/out/new.md", {}},
      {"notes/new.md", {}},           {"tasks/new.txt", {}},  {"tasks/../tasks/new.md", false},
      {"tasks/old.md/new.md", false}, {"new.md", {}},         {"archive/sub/new.md", false},
  };
  // The batch's check answers as the single one, for a folder met the first time and again.
  NewNoteTargets batch(vault.path());
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      const fs::path candidate = vault.path() / c.rel;
      const auto one = check_new_note_target(vault.path(), candidate, c.rel);
      const auto in_batch = batch.check(candidate, c.rel);
      ASSERT_EQ(in_batch.has_value(), one.has_value()) << c.rel;
      if (!one) {
        EXPECT_EQ(in_batch.error(), one.error()) << c.rel;
      } else {
        EXPECT_EQ(in_batch->path, one->path) << c.rel;
        EXPECT_EQ(in_batch->taken, one->taken) << c.rel;
      }
    }
  }
  for (const Case& c : cases) {
    const fs::path candidate = vault.path() / c.rel;
    auto got = check_new_note_target(vault.path(), candidate, c.rel);
    // The three checks as a create made them.
    auto inside = resolve_inside_vault(vault.path(), candidate);
    std::expected<void, TargetError> note;
    if (inside) note = require_note_path(vault.path(), *inside, c.rel);
    if (!inside || !note) {
      ASSERT_FALSE(got) << c.rel;
      EXPECT_EQ(got.error(), inside ? note.error() : inside.error()) << c.rel;
      EXPECT_FALSE(c.taken) << c.rel;
      continue;
    }
    ASSERT_TRUE(got) << c.rel << ": " << got.error().message();
    EXPECT_EQ(got->path, *inside) << c.rel;
    EXPECT_EQ(got->taken, path_exists(*inside)) << c.rel;
    EXPECT_EQ(std::optional<bool>(got->taken), c.taken) << c.rel;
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
}  // namespace brisol::inline store
