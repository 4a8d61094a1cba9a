/*
 * Checks how the vault spells and resolves paths, which targets it lets a caller write to, what
 * its folder listings contain and in which order, and when two names differ only in letter case.
 * Most tests run a table of cases, many against a real tree in a temporary folder. The fixture
 * tests share one tree layout, so a file added to its setup can change the expected lists of
 * several of them. Tests that make symbolic links are skipped on Windows.
 */
#include "vault/vault.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_system.hpp"
#include "platform/path_text.hpp"
#include "support/support.hpp"
#include "support/windows_skips.hpp"
#include "text/orders.hpp"
#include "vault/name_case.hpp"

namespace brisol::vault {
namespace {

using testing::TempDir;
using testing::write_file;

// The test creates none of these paths, so the results have to follow from the spelling. The root
// itself gives an empty text, a trailing slash on the root or a "." step leaves no trace, and a
// relative root works with a relative path.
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
  for (const auto& c : cases) {
    // Windows names are UTF-16: none holds bytes that are not UTF-8.
    if (platform::built_for_windows() && c.path.find('\xff') != std::string::npos) continue;
    EXPECT_EQ(vault_rel_path(c.root, c.path), c.rel) << c.path;
  }
}

// These differ from std::filesystem on purpose-built edges: filename() gives an empty name for
// "tasks/" and ".." for "a/..", where "tasks" and an empty text are expected here. Only the last
// extension is cut from a stem, and a name that merely starts with a dot keeps all of it.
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
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
  TempDir dir;
  // Made canonical because the temporary folder may itself lie behind a link, and `real` has to be
  // the spelling without links.
  const auto real = fs::canonical(dir.path()) / "vault";
  write_file(real / "tasks" / "a.md", "x");
  fs::create_directory_symlink(real, dir / "alias");
  EXPECT_EQ(relative_note_path(dir / "alias", real / "tasks" / "a.md"), "tasks/a.md");
  EXPECT_EQ(relative_note_path(real, real / "tasks" / "a.md"), "tasks/a.md");
  // A path under neither spelling of the root comes back whole.
  EXPECT_EQ(relative_note_path(dir / "alias", "/elsewhere/b.md"), "/elsewhere/b.md");
}

TEST(VaultPaths, ResolveRealPathAppliesMissingComponentsLexically) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
  TempDir dir;
  const auto base = fs::canonical(dir.path());
  fs::create_directories(base / "v" / "tasks");
  fs::create_directories(base / "outside");
  // Two ways out of the vault: a link to an existing folder, and below it a link to a file that
  // does not exist yet.
  fs::create_directory_symlink(base / "outside", base / "v" / "out");
  fs::create_symlink(base / "outside" / "new.md", base / "v" / "tasks" / "dangling.md");

  EXPECT_EQ(resolve_real_path(base / "v" / "tasks" / ".." / "tasks"), base / "v" / "tasks");
  // "missing" does not exist, so the steps after it are worked out on the text: "." adds nothing,
  // ".." takes "missing" away again, and "tasks/n.md" is then appended to v.
  EXPECT_EQ(resolve_real_path(base / "v" / "missing" / "." / ".." / "tasks" / "n.md"),
            base / "v" / "tasks" / "n.md");
  // The link `out` exists and is followed first; only the missing new.md is appended to where it
  // leads.
  EXPECT_EQ(resolve_real_path(base / "v" / "out" / "new.md"), base / "outside" / "new.md");
  // A dangling link is followed to where writing through it would land.
  EXPECT_EQ(resolve_real_path(base / "v" / "tasks" / "dangling.md"), base / "outside" / "new.md");
  EXPECT_EQ(resolve_real_path("/no-such-root-dir/x/../y"), fs::path("/no-such-root-dir/y"));
  // A relative path counts from the current folder in its canonical form.
  EXPECT_EQ(resolve_real_path(fs::path("relative-missing.md")),
            fs::canonical(fs::current_path()) / "relative-missing.md");
}

TEST(VaultPaths, PathExistsCountsDanglingLinks) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
  TempDir dir;
  fs::create_symlink(dir / "nowhere", dir / "link");
  // The link itself is what counts as present. fs::exists would follow it to the missing target
  // and answer no.
  EXPECT_TRUE(path_presence(dir / "link").is_there());
  EXPECT_TRUE(path_presence(dir.path()).is_there());
  EXPECT_TRUE(path_presence(dir / "nowhere").is_absent());
}

TEST(VaultTargets, ContainmentTable) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
  TempDir dir;
  const auto root = dir / "vault";
  write_file(root / "tasks" / "a.md", "x");
  write_file(dir / "outside.md", "x");
  // "vault2" begins with the text "vault", so a check by text prefix would wrongly take this file
  // for one inside the root.
  write_file(dir / "vault2" / "b.md", "x");
  fs::create_symlink(dir / "outside.md", root / "tasks" / "link.md");
  fs::create_symlink(dir / "gone.md", root / "tasks" / "dangling.md");
  fs::create_symlink(root / "tasks" / "a.md", root / "tasks" / "inner.md");
  // Leads to the parent of the vault. By way of it, up/outside.md ends outside, while
  // up/vault/tasks/a.md comes back in and must be accepted.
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
      // The assertion has to come before *r, as reading the value of an expected that holds an
      // error is undefined. It also ends the test at the first such failure, leaving later rows
      // unchecked.
      ASSERT_TRUE(r.has_value()) << c.candidate;
      EXPECT_EQ(*r, c.candidate);  // returned as passed, not as its real path
    } else {
      ASSERT_FALSE(r.has_value()) << c.candidate;
      // The message carries the candidate as it was passed, with its ".." steps and link names,
      // not the place it resolves to.
      EXPECT_EQ(r.error().message(), "target escapes the vault: " + c.candidate.string());
    }
  }
}

TEST(VaultTargets, WriteTargetsMustBeNotes) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
  TempDir dir;
  const fs::path v = dir.path();
  fs::create_directories(v / "tasks");
  fs::create_directories(v / "config");
  // The link text is relative to the folder that holds the link, so tasks/cfg leads to config.
  // That makes tasks/cfg/x.md look like a note by its spelling while it lands outside the note
  // folders.
  fs::create_directory_symlink("../config", v / "tasks/cfg");
  // None of these files exists: only the place and the name are judged. The file must lie in a
  // note folder at any depth, the extension must be lower case, and ".md" alone is no name for a
  // note.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"tasks/a.md", true},
      {"archive/a.md", true},
      {"tasks/term/a.md", true},
      {"grades/x/y/z.md", true},
      {"tasks/a.MD", false},
      {"tasks/a.txt", false},
      {"tasks/.md", false},
      {"tasks", false},
      {"a.md", false},
      {"state/today.md", false},
      {"config/actor.yaml", false},
      {"tasks/../state/x.md", false},
      {"tasks/cfg/x.md", false},
      {"notes/a.md", false},
  };
  for (const auto& [rel, ok] : cases) {
    auto r = require_note_path(v, v / rel, rel);
    EXPECT_EQ(r.has_value(), ok) << rel;
    if (!r) {
      EXPECT_EQ(r.error().kind, TargetError::Kind::NotANote);
    }
  }
  // The text names each note folder, so a change to that set has to be made here and in the
  // resolution test that repeats the list.
  EXPECT_EQ((TargetError{TargetError::Kind::NotANote, "state/x.md"}).message(),
            "not a note: state/x.md (notes are .md files under tasks/, approvals/, archive/, "
            "courses/, issues/, info/, commitments/ or grades/)");
}

TEST(VaultTargets, NamesAWindowsDesktopCannotHold) {
  // True marks a name that cannot be held. Device names count in any letter case and up to the
  // first dot, so "nul.tar.md" is refused for "nul", while "console.md" and "con-2.md" only begin
  // like one. Digits 1 and 9 stand after COM and LPT in refused names, but "com0" and "com10"
  // pass. A final dot or space, an empty name and control characters are refused as well; a
  // backslash is not.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"con", true},
      {"CON.md", true},
      {"nul.tar.md", true},
      {"Aux", true},
      {"prn.md", true},
      {"com1.md", true},
      {"LPT9.md", true},
      {"com0.md", false},
      {"com10.md", false},
      // Windows reserves the superscript digits one to three after COM and LPT too.
      {"COM\u00b9.md", true},
      {"lpt\u00b2", true},
      {"Com\u00b3.notes.md", true},
      {"com\u2074.md", false},
      {"com\u00b9\u00b9.md", false},
      {"\u00b9com.md", false},
      {"console.md", false},
      {"con-2.md", false},
      {"a.", true},
      {"a ", true},
      {"a.md ", true},
      {"", true},
      {"a<b.md", true},
      {"a>b.md", true},
      {"a:b.md", true},
      {"a\"b.md", true},
      {"a|b.md", true},
      {"a?.md", true},
      {"a*.md", true},
      {"a\tb.md", true},
      {"a\x7f.md", true},
      {"caf\xc3\xa9.md", false},
      {"a b.md", false},
      {"a\\b.md", false},
  };
  for (const auto& [name, unholdable] : cases) {
    EXPECT_EQ(is_unholdable_name(name), unholdable) << name;
  }
}

TEST(VaultTargets, ErrorTexts) {
  EXPECT_EQ((TargetError{TargetError::Kind::UnknownId, "task_0000000000"}).message(),
            "unknown id: task_0000000000");
  EXPECT_EQ((TargetError{TargetError::Kind::NoSuchNote, "tasks"}).message(), "no such note: tasks");
}

// A write target and what resolving it gives: its path, or the error's message.
struct TargetCase {
  std::string target;
  std::optional<fs::path> path;
  // Compared only when `path` is empty; cases that succeed leave it blank.
  std::string error;
};

// The ASSERT macros return from the function they stand in, which is why this returns void. A
// failure ends only this call, so the caller's loop goes on with the next case.
void expect_target(const std::expected<fs::path, TargetError>& r, const TargetCase& c) {
  if (c.path) {
    ASSERT_TRUE(r.has_value()) << c.target << ": " << r.error().message();
    EXPECT_EQ(*r, *c.path);
  } else {
    ASSERT_FALSE(r.has_value()) << c.target;
    EXPECT_EQ(r.error().message(), c.error);
  }
}

// A small vault with the listing and target edges that matter.
class VaultFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two names that differ only in case are one file on Windows, and a link is made.
    BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
    root_ = dir_ / "vault";
    write_file(root_ / "tasks" / "a.md", "---\nid: task_00000000aa\ntitle: A\n---\nbody\n");
    // Has an id of its own, so that it would show up in the id index if the upper-case extension
    // were taken for a note's.
    write_file(root_ / "tasks" / "a.MD", "---\nid: task_00000000ab\n---\n");
    // A folder with a note's name: listed as an entry, but never readable as a note.
    fs::create_directories(root_ / "tasks" / "b.md");
    // The frontmatter parses and only the id is malformed, so this counts as a note but has no
    // place in the id index.
    write_file(root_ / "tasks" / "bad-id.md", "---\nid: task_ABC\n---\n");
    write_file(root_ / "tasks" / "plain.md", "no frontmatter\n");
    write_file(root_ / "tasks" / "broken.md", "---\nid: [unclosed\n---\n");
    // Shares its id with the archived copy below, which gives the index one id with two carriers.
    write_file(root_ / "approvals" / "x.md", "---\nid: appr_0123456789\n---\n");
    write_file(root_ / "archive" / "x.md", "---\nid: appr_0123456789\n---\n");
    // One folder too deep for the listings, yet still accepted as a target when named by its path.
    write_file(root_ / "archive" / "deep" / "c.md", "---\nid: task_00000000cc\n---\n");
    write_file(root_ / "grades" / "g.md", "---\nid: grade_00000000dd\n---\n");
    // Sound content in a folder that is not one of the note folders.
    write_file(root_ / "notes" / "n.md", "---\nid: task_00000000ee\n---\n");
    write_file(dir_ / "outside.md", "---\nid: task_00000000ff\n---\n");
    // Sits in a note folder but leads out of the vault: listed and indexed, then refused as a
    // target.
    fs::create_symlink(dir_ / "outside.md", root_ / "tasks" / "escape.md");
  }

  // GoogleTest builds a new fixture object for each test, so files that one test adds are not
  // there for the next.
  TempDir dir_;
  fs::path root_;
};

TEST_F(VaultFixture, ListsTheNoteFoldersInPathOrder) {
  std::vector<std::string> listed;
  std::vector<bool> has_note;
  const auto entries = list_vault_notes_shared(root_);
  for (const auto& e : *entries) {
    listed.push_back(vault_rel_path(root_, e.path));
    has_note.push_back(e.note != nullptr);
  }
  // Missing on purpose: tasks/a.MD for its extension, archive/deep/c.md for its depth, and
  // notes/n.md for its folder. The flags compared below match this list by position, so a new
  // entry has to be put in both.
  const std::vector<std::string> want = {"approvals/x.md",  "archive/x.md",    "grades/g.md",
                                         "tasks/a.md",      "tasks/b.md",      "tasks/bad-id.md",
                                         "tasks/broken.md", "tasks/escape.md", "tasks/plain.md"};
  EXPECT_EQ(listed, want);
  // The folder b.md, the unparseable and the frontmatter-less files are listed without a note.
  EXPECT_EQ(has_note, (std::vector<bool>{true, true, true, true, false, true, false, true, false}));
}

TEST_F(VaultFixture, IdHoldersListEveryCarrierAndSkipNonIds) {
  const IdHolders index = *id_holders_shared(root_);
  std::map<std::string, std::vector<std::string>> rel;
  for (const auto& [id, paths] : index) {
    for (const fs::path& path : paths) rel[id].push_back(vault_rel_path(root_, path));
  }
  // Paths of one id stay in listing order, hence approvals before archive. The ids ending in ab,
  // cc and ee are absent because their files are not listed, and task_ABC because it is not a
  // valid id.
  const std::map<std::string, std::vector<std::string>> want = {
      {"appr_0123456789", {"approvals/x.md", "archive/x.md"}},
      {"grade_00000000dd", {"grades/g.md"}},
      {"task_00000000aa", {"tasks/a.md"}},
      {"task_00000000ff", {"tasks/escape.md"}},  // indexed; refused when resolved
  };
  EXPECT_EQ(rel, want);
}

// An id target is the note the caller's lookup names, whichever path sorts first: here the last
// of several carriers, as a lookup might answer; the vault itself never picks one.
IdLookup last_carrier(const fs::path& root) {
  // Captures the path by reference, so the path handed to last_carrier() must outlive the lookup;
  // the tests pass the fixture's root_.
  return [&root](std::string_view id) -> std::expected<std::optional<fs::path>, TargetError> {
    const auto holders = id_holders_shared(root);
    const auto found = holders->find(std::string(id));
    // An empty optional means no note has the id, which the resolver turns into "unknown id". An
    // error would mean the lookup itself could not answer.
    if (found == holders->end()) return std::nullopt;
    return found->second.back();
  };
}

TEST_F(VaultFixture, ResolvesWriteTargets) {
  // appr_0123456789 resolves to the archive copy only because last_carrier() takes the last of the
  // two paths. task_ABC does not have the form of an id, so it is treated as a path and gives "no
  // such note" instead of "unknown id". Accepted paths keep the spelling they were given, ".."
  // included.
  const TargetCase cases[] = {
      {"task_00000000aa", root_ / "tasks" / "a.md", ""},
      {"appr_0123456789", root_ / "archive" / "x.md", ""},
      {"tasks/a.md", root_ / "tasks" / "a.md", ""},
      {"tasks/../tasks/a.md", root_ / "tasks" / ".." / "tasks" / "a.md", ""},
      {(root_ / "tasks" / "a.md").string(), root_ / "tasks" / "a.md", ""},
      {"task_0000000000", std::nullopt, "unknown id: task_0000000000"},
      {"task_ABC", std::nullopt, "no such note: task_ABC"},
      {"../outside.md", std::nullopt,
       "target escapes the vault: " + (root_ / ".." / "outside.md").string()},
      {"tasks/escape.md", std::nullopt,
       "target escapes the vault: " + (root_ / "tasks" / "escape.md").string()},
      {"task_00000000ff", std::nullopt,
       "target escapes the vault: " + (root_ / "tasks" / "escape.md").string()},
      {(dir_ / "outside.md").string(), std::nullopt,
       "target escapes the vault: " + (dir_ / "outside.md").string()},
      {"tasks", std::nullopt, "no such note: tasks"},
      {"tasks/b.md", std::nullopt, "no such note: tasks/b.md"},
      {"tasks/missing.md", std::nullopt, "no such note: tasks/missing.md"},
  };
  for (const auto& c : cases) {
    expect_target(resolve_write_target(root_, c.target, last_carrier(root_)), c);
  }
  // A lookup that cannot tell gives its error.
  const IdLookup cannot_tell =
      [](std::string_view id) -> std::expected<std::optional<fs::path>, TargetError> {
    return std::unexpected(TargetError{TargetError::Kind::Unreadable, std::string(id)});
  };
  // The error of the lookup must come through unchanged, not be turned into "unknown id".
  expect_target(resolve_write_target(root_, "appr_0123456789", cannot_tell),
                {"appr_0123456789", std::nullopt, "target unreadable: appr_0123456789"});
}

// The one-look resolution gives what resolve_write_target and require_note_path give in turn,
// also where a link inside the vault leads to a note or away from the note folders.
TEST_F(VaultFixture, ResolvesNoteTargetsLikeTheTwoStepsInTurn) {
  write_file(root_ / "config" / "c.md", "---\nid: task_00000000c1\n---\n");
  // Of these links, to-approval.md and appr stay within the note folders and are accepted under
  // their link names; to-config.md stays in the vault but leaves the note folders, so it is
  // refused as not a note.
  fs::create_symlink(root_ / "approvals" / "x.md", root_ / "tasks" / "to-approval.md");
  fs::create_symlink(root_ / "config" / "c.md", root_ / "tasks" / "to-config.md");
  fs::create_directory_symlink(root_ / "approvals", root_ / "tasks" / "appr");
  const std::string not_a_note =
      " (notes are .md files under tasks/, approvals/, archive/, courses/, issues/, info/, "
      "commitments/ or grades/)";
  // The rows cover failures of both steps: escapes, missing files and unknown ids fail in the
  // first, while notes/n.md, tasks/a.MD and the config files exist inside the vault and fail only
  // in the second.
  const TargetCase cases[] = {
      {"tasks/a.md", root_ / "tasks" / "a.md", ""},
      {"task_00000000aa", root_ / "tasks" / "a.md", ""},
      {"archive/deep/c.md", root_ / "archive" / "deep" / "c.md", ""},
      {"tasks/../tasks/a.md", root_ / "tasks" / ".." / "tasks" / "a.md", ""},
      {(root_ / "grades" / "g.md").string(), root_ / "grades" / "g.md", ""},
      {"tasks/to-approval.md", root_ / "tasks" / "to-approval.md", ""},
      {"tasks/appr/x.md", root_ / "tasks" / "appr" / "x.md", ""},
      {"notes/n.md", std::nullopt, "not a note: notes/n.md" + not_a_note},
      {"tasks/a.MD", std::nullopt, "not a note: tasks/a.MD" + not_a_note},
      {"config/c.md", std::nullopt, "not a note: config/c.md" + not_a_note},
      {"tasks/to-config.md", std::nullopt, "not a note: tasks/to-config.md" + not_a_note},
      {"tasks/escape.md", std::nullopt,
       "target escapes the vault: " + (root_ / "tasks" / "escape.md").string()},
      {"../outside.md", std::nullopt,
       "target escapes the vault: " + (root_ / ".." / "outside.md").string()},
      {"tasks/missing.md", std::nullopt, "no such note: tasks/missing.md"},
      {"tasks/b.md", std::nullopt, "no such note: tasks/b.md"},
      {"task_0000000000", std::nullopt, "unknown id: task_0000000000"},
  };
  for (const auto& c : cases) {
    auto r = resolve_note_target(root_, c.target, last_carrier(root_));
    expect_target(r, c);
    // The two steps in turn agree.
    auto first = resolve_write_target(root_, c.target, last_carrier(root_));
    // Starts out as success, so it means something only together with `first`: when the first step
    // fails, the second is not run.
    std::expected<void, TargetError> second;
    // Takes the path the first step found but the target as the caller wrote it, because the error
    // text quotes the latter.
    if (first) second = require_note_path(root_, *first, c.target);
    EXPECT_EQ(r.has_value(), first.has_value() && second.has_value()) << c.target;
    if (!r) {
      // Compares the whole error, not just the message, and takes the first step's error when that
      // step already failed.
      EXPECT_EQ(r.error(), first ? second.error() : first.error()) << c.target;
    }
  }
}

TEST_F(VaultFixture, FolderListingsAndSteps) {
  std::vector<std::string> names;
  for (const auto& p : list_note_paths(root_ / "tasks")) names.push_back(file_name_text(p));
  EXPECT_EQ(names, (std::vector<std::string>{"a.md", "b.md", "bad-id.md", "broken.md", "escape.md",
                                             "plain.md"}));
  // A missing folder gives an empty list, not a failure.
  EXPECT_TRUE(list_note_paths(root_ / "missing").empty());

  FolderWalk listing(root_ / "tasks");
  std::vector<std::string> files;
  while (auto name = next_md_file_name(listing)) files.push_back(*name);
  // The walk promises no order here, so the names are sorted before they are compared.
  std::sort(files.begin(), files.end());
  // Not the folder b.md nor a.MD; the link to a regular file counts as one.
  EXPECT_EQ(files,
            (std::vector<std::string>{"a.md", "bad-id.md", "broken.md", "escape.md", "plain.md"}));

  // The loop above ran the first walk to its end, so counting the paths needs a new one.
  FolderWalk again(root_ / "tasks");
  std::size_t regular = 0;
  while (next_md_file_path(again)) ++regular;
  // The six names listed above less the folder b.md.
  EXPECT_EQ(regular, 5u);
}

// The vault-wide list is in whole-path order, listing order kept among equal paths (two invalid
// names that read the same once their bad bytes are replaced).
TEST(VaultListings, VaultNotesAreInWholePathOrder) {
  TempDir dir;
  const fs::path root = dir.path();
  // The backslashes are there because they read as "/" in a vault path: "tasks/a\b.md" is compared
  // as "tasks/a/b.md", which can give it another place than its raw bytes would. The names with
  // bytes ff and fe both become the same text, and both must still be listed.
  for (const char* rel :
       {"tasks/b.md", "tasks/a\\b.md", "tasks/a.md", "tasks/\xff.md", "tasks/\xfe.md", "tasks/.md",
        "tasks/a\\.md", "archive/z.md", "archive/\\x.md", "approvals/A.md", "grades/g.md"}) {
    write_file(root / rel, "---\ntitle: t\n---\n");
  }
  fs::create_directory(root / "sub");
  // Four spellings of one folder, which must all give the same listing. The folder "sub" is
  // created above so that "sub/.." can be opened.
  for (const fs::path& spelled : {root, root / "", root / ".", root / "sub" / ".."}) {
    std::vector<std::string> want;
    for (std::string_view folder : NOTE_FOLDERS) {
      // Not every note folder exists in this tree. With an error code, a missing one gives an
      // empty loop where the plain constructor would throw.
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(spelled / folder, ec)) {
        // The file tasks/.md drops out here, since std::filesystem gives a name that is only a
        // leading dot and letters no extension.
        if (entry.path().extension() == ".md") {
          want.push_back(vault_rel_path(spelled, entry.path()));
        }
      }
    }
    std::stable_sort(want.begin(), want.end(), vault_path_order);
    std::vector<std::string> got;
    const auto entries = list_vault_notes_shared(spelled);
    for (const auto& entry : *entries) {
      got.push_back(vault_rel_path(spelled, entry.path));
    }
    EXPECT_EQ(got, want) << spelled;
  }
}

// A vault whose names are all plain UTF-8 is listed folder by folder in byte order, which must be
// the whole-path order too.
TEST(VaultListings, PlainNamesListInWholePathOrder) {
  TempDir dir;
  const fs::path root = dir.path();
  // Chosen so that byte order differs from what a reader might expect: "10.md" comes before
  // "9.md", "B.md" before "a.md", and "a-1.md" before "a.md" because "-" is 2D and "." is 2E.
  for (const char* rel :
       {"tasks/b.md", "tasks/B.md", "tasks/a-1.md", "tasks/a.md", "tasks/\xc3\xa4.md",
        "archive/z.md", "archive/10.md", "archive/9.md", "approvals/A.md", "issues/i.md",
        "info/x.md", "grades/g.md", "courses/c.md", "commitments/m.md"}) {
    write_file(root / rel, "---\ntitle: t\n---\n");
  }
  std::vector<std::string> want;
  for (std::string_view folder : NOTE_FOLDERS) {
    // Throws if the folder is missing, so each entry of NOTE_FOLDERS needs at least one file in
    // the list above. No check of the extension is needed, as only .md files are written.
    for (const auto& entry : fs::directory_iterator(root / folder)) {
      want.push_back(vault_rel_path(root, entry.path()));
    }
  }
  std::stable_sort(want.begin(), want.end(), vault_path_order);
  std::vector<std::string> got;
  const auto entries = list_vault_notes_shared(root);
  for (const auto& entry : *entries) got.push_back(vault_rel_path(root, entry.path));
  EXPECT_EQ(got, want);
}

// Names are compared by their bytes, which is the order path::compare gives within one folder.
TEST(VaultListings, NotePathsSortLikeWholePathsWithinAFolder) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kLinuxOnlyNamesOnWindows);
  TempDir dir;
  const std::vector<std::string> names = {"b.md",  "a.md",   "a-b.md", "a.b.md",      "A.md",
                                          "ab.md", "a b.md", "\\x.md", "\xc3\xa4.md", "a\xff.md"};
  for (const auto& name : names) write_file(dir.path() / name, "---\n---\n");
  std::vector<fs::path> want;
  for (const auto& name : names) want.push_back(dir.path() / name);
  // The expected order comes from path::compare itself, so the test holds the listing to the
  // standard library's order and not to a list written by hand.
  std::stable_sort(want.begin(), want.end(),
                   [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; });
  EXPECT_EQ(list_note_paths(dir.path()), want);
  // A trailing slash on the folder must change neither the order nor the spelling of the paths.
  EXPECT_EQ(list_note_paths(dir.path() / ""), want);
}

// Only regular files directly in the folder whose extension is exactly "md", in name order.
TEST(VaultListings, MdPathsAreRegularFilesOnly) {
  TempDir dir;
  for (const char* name : {"b.md", "a.md", "c.MD", "d.txt", "sub/e.md"}) {
    write_file(dir.path() / name, "---\n---\n");
  }
  fs::create_directories(dir.path() / "f.md");
  // b.md is written before a.md, so this also shows that the result is sorted.
  EXPECT_EQ(list_md_paths(dir.path()),
            (std::vector<fs::path>{dir.path() / "a.md", dir.path() / "b.md"}));
  EXPECT_EQ(list_note_paths(dir.path()).size(), 3u);  // the folder f.md as well
  EXPECT_TRUE(list_md_paths(dir.path() / "missing").empty());
}

TEST(NameCase, TheKeyIsTheNameAsWindowsComparesIt) {
  struct Case {
    std::string a, b;
    bool one_file;
  };
  const std::vector<Case> cases = {
      {"Report.md", "report.md", true},
      {"tasks/Lab-2.md", "TASKS/lab-2.MD", true},
      {"\u00c9t\u00e9.md", "\u00e9T\u00c9.md", true},  // accented Latin letters
      {"\u0394elta.md", "\u03b4ELTA.md", true},        // Greek
      {"stra\u00dfe.md", "STRASSE.md", false},         // no one-to-one upper case for ß
      {"report.md", "report .md", false},              // only letter case is folded
      {"caf\u00e9.md", "cafe\u0301.md", false},        // other normal forms stay apart
      {"bad\xff.md", "BAD\xff.md", true},              // bytes that are not UTF-8
  };
  for (const Case& c : cases) {
    // Only whether the keys are equal is tested, not what they look like, so the form of the key
    // can change without touching the table.
    EXPECT_EQ(name_case_key(c.a) == name_case_key(c.b), c.one_file) << c.a << " / " << c.b;
  }
}

// A twin is named for the file and for each folder of the path; the path's exact spelling, or
// nothing of its key, is no twin; names added for a batch count as there.
TEST(NameCase, TwinsAreFoundInEachFolderOfThePath) {
  TempDir vault;
  // Names reach the system as UTF-8, as the engine hands them over (a plain path of a string
  // reads the legacy code page on Windows).
  const auto at = [&](std::string_view rel) {
    return vault.path() / platform::path_from_utf8(rel);
  };
  write_file(at("tasks/Read.md"), "x");
  write_file(at("tasks/Sub/a.md"), "x");
  write_file(at("tasks/\u00c9t\u00e9.md"), "x");
  // One object serves all rows. The first folder or file on the path with another spelling is the
  // answer: "TASKS/x.md" gives "tasks", and "tasks/sub/b.md" gives "tasks/Sub" although no b.md
  // exists. "courses/read.md" has none, because a like name in another folder does not count.
  CaseTwins twins;
  // The check of one path alone answers as the kept listings do.
  for (const auto& [path, twin] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"tasks/read.md", "tasks/Read.md"},
           {"TASKS/x.md", "tasks"},
           {"tasks/sub/b.md", "tasks/Sub"},
           {"tasks/Read.md", std::nullopt},
           {"tasks/Sub/A.md", "tasks/Sub/a.md"},
           {"tasks/new.md", std::nullopt},
           {"courses/read.md", std::nullopt},
           {"tasks/\u00e9t\u00e9.md", "tasks/\u00c9t\u00e9.md"},
           {"tasks/READ .md", std::nullopt},
       }) {
    EXPECT_EQ(twins.twin_of(vault.path(), at(path)), twin) << path;
    EXPECT_EQ(case_twin_of(vault.path(), at(path)), twin) << path;
  }
  // new.md is never written to disk, so only this object knows of it; that is why case_twin_of()
  // is not asked here.
  twins.add(at("tasks/new.md"));
  EXPECT_EQ(twins.twin_of(vault.path(), at("tasks/NEW.md")), "tasks/new.md");
  // Where the system keeps both spellings apart, each is a file of its own.
  if (!platform::built_for_windows()) {
    write_file(at("tasks/read.md"), "y");
    // Uses a new object, as `twins` may still hold the folder as it was before read.md was
    // written. Read.md has the same key, but a path that exists in its exact spelling has no twin.
    EXPECT_EQ(CaseTwins().twin_of(vault.path(), at("tasks/read.md")), std::nullopt);
    EXPECT_EQ(case_twin_of(vault.path(), at("tasks/read.md")), std::nullopt);
  }
}

}  // namespace
}  // namespace brisol::vault
