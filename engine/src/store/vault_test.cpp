/*
 * Checks how vault paths are shown, resolved and kept inside the vault. Tables of plain path texts
 * come first, then cases that build links in a temporary folder, because containment depends on
 * where a path really leads and not on how it is spelled. Where an expected value is a real path,
 * the temporary folder is made canonical first, since its own path may run through a link.
 */
#include "store/vault.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/support.hpp"

namespace brisol {
namespace {

using testing::TempDir;
using testing::write_file;

// Needs no files on disk. The rows with a trailing slash on the root and a "." in the path show
// that neither disturbs the comparison by components.
TEST(VaultPaths, VaultRelPathTable) {
  struct Case {
    std::string root, path, rel;
  };
  const Case cases[] = {
      {"/v", "/v/tasks/a.md", "tasks/a.md"},
      {"/v/", "/v/tasks/./a.md", "tasks/a.md"},
      {"/v", "/v", ""},
      {"/v", "/v/tasks\\a.md", "tasks/a.md"},
      {"/v", "/vault2/tasks/a.md", "/vault2/tasks/a.md"},  // component-wise, not text prefix
      {"/v", "/other/x\\y.md", "/other/x/y.md"},           // outside: whole path with "/"
      {"/v", "/v/a\xff.md", "a\xEF\xBF\xBD.md"},           // invalid UTF-8 replaced
      {"v", "v/tasks/a.md", "tasks/a.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(vault_rel_path(c.root, c.path), c.rel) << c.path;
}

// Only the last extension is cut, a leading dot belongs to the name, and a trailing slash still
// gives the folder's name, while "/" and ".." give nothing.
TEST(VaultPaths, FileNameAndStem) {
  EXPECT_EQ(file_name_text("/v/tasks/a.b.md"), "a.b.md");
  EXPECT_EQ(file_stem_text("/v/tasks/a.b.md"), "a.b");
  EXPECT_EQ(file_stem_text("tasks/.hidden"), ".hidden");
  EXPECT_EQ(file_name_text("tasks/"), "tasks");
  EXPECT_EQ(file_name_text("/"), "");
  EXPECT_EQ(file_name_text("a/.."), "");
  EXPECT_EQ(file_stem_text(""), "");
}

TEST(VaultPaths, RelativeNotePathAcceptsTheRootThroughALink) {
  TempDir dir;
  const auto real = fs::canonical(dir.path()) / "vault";
  write_file(real / "tasks" / "a.md", "x");
  fs::create_directory_symlink(real, dir / "alias");
  // The alias is not a prefix of the real path, so this passes only through the root's real path;
  // the path outside both forms stays whole.
  EXPECT_EQ(relative_note_path(dir / "alias", real / "tasks" / "a.md"), "tasks/a.md");
  EXPECT_EQ(relative_note_path(real, real / "tasks" / "a.md"), "tasks/a.md");
  EXPECT_EQ(relative_note_path(dir / "alias", "/elsewhere/b.md"), "/elsewhere/b.md");
}

TEST(VaultPaths, ResolveRealPathAppliesMissingComponentsLexically) {
  TempDir dir;
  const auto base = fs::canonical(dir.path());
  fs::create_directories(base / "v" / "tasks");
  fs::create_directories(base / "outside");
  fs::create_directory_symlink(base / "outside", base / "v" / "out");
  fs::create_symlink(base / "outside" / "new.md", base / "v" / "tasks" / "dangling.md");

  EXPECT_EQ(resolve_real_path(base / "v" / "tasks" / ".." / "tasks"), base / "v" / "tasks");
  // The missing part is worked out as text: "." is dropped and ".." takes "missing" away again,
  // which leaves v/tasks/n.md.
  EXPECT_EQ(resolve_real_path(base / "v" / "missing" / "." / ".." / "tasks" / "n.md"),
            base / "v" / "tasks" / "n.md");
  // The link "out" exists and is resolved, then the absent new.md is added to its target.
  EXPECT_EQ(resolve_real_path(base / "v" / "out" / "new.md"), base / "outside" / "new.md");
  // A dangling link is followed to where writing through it would land.
  EXPECT_EQ(resolve_real_path(base / "v" / "tasks" / "dangling.md"),
            base / "outside" / "new.md");
  EXPECT_EQ(resolve_real_path("/no-such-root-dir/x/../y"), fs::path("/no-such-root-dir/y"));
  EXPECT_EQ(resolve_real_path(fs::path("relative-missing.md")),
            fs::canonical(fs::current_path()) / "relative-missing.md");
}

TEST(VaultPaths, PathExistsCountsDanglingLinks) {
  TempDir dir;
  fs::create_symlink(dir / "nowhere", dir / "link");
  // The link's target is never created, so a test that followed the link would answer false here.
  EXPECT_TRUE(path_exists(dir / "link"));
  EXPECT_TRUE(path_exists(dir.path()));
  EXPECT_FALSE(path_exists(dir / "nowhere"));
}

TEST(VaultTargets, ContainmentTable) {
  TempDir dir;
  const auto root = dir / "vault";
  write_file(root / "tasks" / "a.md", "x");
  write_file(dir / "outside.md", "x");
  write_file(dir / "vault2" / "b.md", "x");
  fs::create_symlink(dir / "outside.md", root / "tasks" / "link.md");
  fs::create_symlink(dir / "gone.md", root / "tasks" / "dangling.md");
  fs::create_symlink(root / "tasks" / "a.md", root / "tasks" / "inner.md");
  // This link leads to the folder that holds the vault, so up/outside.md leaves the vault while
  // up/vault/tasks/a.md comes back into it.
  fs::create_directory_symlink(dir.path(), root / "up");

  struct Case {
    fs::path candidate;
    bool inside;
  };
  const Case cases[] = {
      {root / "tasks" / "a.md", true},
      {root / "tasks" / ".." / "tasks" / "a.md", true},
      {root / "tasks" / "new.md", true},  // need not exist
      {root, true},
      {root / "tasks" / "inner.md", true},
      {root / ".." / "outside.md", false},
      {root / "tasks" / "link.md", false},
      {root / "tasks" / "dangling.md", false},
      {root / "up" / "outside.md", false},
      {root / "up" / "vault" / "tasks" / "a.md", true},
      {dir / "vault2" / "b.md", false},
      {"/etc/passwd", false},
  };
  for (const auto& c : cases) {
    auto r = resolve_inside_vault(root, c.candidate);
    if (c.inside) {
      ASSERT_TRUE(r.has_value()) << c.candidate;
      EXPECT_EQ(*r, c.candidate);  // returned as passed, not as its real path
    } else {
      ASSERT_FALSE(r.has_value()) << c.candidate;
      EXPECT_EQ(r.error().message(), "target escapes the vault: " + c.candidate.string());
    }
  }
}

TEST(VaultTargets, ErrorTexts) {
  EXPECT_EQ((TargetError{TargetError::Kind::UnknownId, "task_0000000000"}).message(),
            "unknown id: task_0000000000");
  EXPECT_EQ((TargetError{TargetError::Kind::NoSuchNote, "tasks"}).message(),
            "no such note: tasks");
}

}  // namespace
}  // namespace brisol
