#include "platform/atomic_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/replaced_files.hpp"
#include "support/support.hpp"
#include "support/windows_skips.hpp"

namespace brisol::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(AtomicFile, RewriteReplacesTheFileALinkLeadsTo) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
  TempDir dir;
  testing::write_file(dir / "real.md", "old");
  fs::create_symlink("real.md", dir / "link.md");
  ASSERT_TRUE(rewrite_file_atomic(dir / "link.md", "new").has_value());
  EXPECT_TRUE(fs::is_symlink(dir / "link.md"));
  EXPECT_EQ(testing::read_file(dir / "real.md"), "new");
  ASSERT_TRUE(rewrite_file_atomic(dir / "fresh.md", "made").has_value());
  EXPECT_EQ(testing::read_file(dir / "fresh.md"), "made");
  EXPECT_FALSE(rewrite_file_atomic(dir / "missing/x.md", "x").has_value());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

// A file known by its name alone takes a link's place: the file the link led to, or the name a
// dangling link gives, is never written.
TEST(AtomicFile, ReplaceAtNameReplacesALinkNotItsFile) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
  TempDir dir;
  testing::write_file(dir / "outside", "mine");
  fs::create_symlink(dir / "outside", dir / "today.md");
  fs::create_symlink(dir / "made", dir / "events.md");
  for (const char* name : {"today.md", "events.md", "fresh.md"}) {
    ASSERT_TRUE(replace_file_at_name(dir / name, "new").has_value()) << name;
    EXPECT_FALSE(fs::is_symlink(dir / name)) << name;
    EXPECT_EQ(testing::read_file(dir / name), "new");
  }
  EXPECT_EQ(testing::read_file(dir / "outside"), "mine");
  EXPECT_FALSE(fs::exists(dir / "made"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);
}

// Many rewrites at once: each target is rewritten or, when its temporary file cannot be written,
// left as it was; the others go on, each keeps its mode, and no temporary file stays.
TEST(AtomicFile, ManyRewritesFailOneByOne) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
  TempDir dir;
  testing::write_file(dir / "a.md", "old a");
  fs::permissions(dir / "a.md", fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace);
  fs::create_symlink("a.md", dir / "link.md");
  std::vector<RewriteTarget> targets;
  for (const char* name : {"link.md", "missing/x.md", "new.md"}) {
    auto looked = look_at_rewrite_target(dir / name);
    ASSERT_TRUE(looked.has_value()) << name;
    targets.push_back(*looked);
  }
  const std::vector<std::string> bytes = {"new a", "x", "made"};
  const auto errors = rewrite_files_atomic(targets, bytes);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_FALSE(errors[0]);
  EXPECT_EQ(errors[1], std::errc::no_such_file_or_directory);
  EXPECT_FALSE(errors[2]);
  EXPECT_EQ(testing::read_file(dir / "a.md"), "new a");
  EXPECT_TRUE(fs::is_symlink(dir / "link.md"));
  EXPECT_EQ(fs::status(dir / "a.md").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(testing::read_file(dir / "new.md"), "made");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
  // One file twice shares a temporary name: written in order, the last text stands.
  const std::vector<RewriteTarget> twice = {targets[2], targets[2]};
  const std::vector<std::string> texts = {"first", "second"};
  EXPECT_EQ(rewrite_files_atomic(twice, texts), (std::vector<std::error_code>(2)));
  EXPECT_EQ(testing::read_file(dir / "new.md"), "second");
  // Fewer texts than targets: the targets without one are left alone.
  const auto short_of = rewrite_files_atomic(targets, std::span(bytes).first(1));
  EXPECT_FALSE(short_of[0]);
  EXPECT_EQ(short_of[2], std::errc::invalid_argument);
  EXPECT_EQ(testing::read_file(dir / "new.md"), "second");
}

// One look tells the rewrite what it replaces: the file a link leads to, with that file's
// identity and mode, which the new file keeps; a folder is refused before anything is written.
TEST(AtomicFile, TheLookAtATargetFindsTheFileALinkLeadsTo) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
  TempDir dir;
  testing::write_file(dir / "real.md", "old");
  fs::permissions(dir / "real.md", fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace);
  fs::create_symlink("real.md", dir / "link.md");
  fs::create_directories(dir / "folder.md");

  auto link = look_at_rewrite_target(dir / "link.md");
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->file, dir / "real.md");
  EXPECT_EQ(link->identity, file_identity(dir / "real.md").value());
  EXPECT_EQ(link->mode, 0600u);
  ASSERT_TRUE(rewrite_file_atomic(*link, "new").has_value());
  EXPECT_EQ(testing::read_file(dir / "real.md"), "new");
  EXPECT_EQ(fs::status(dir / "real.md").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);

  auto fresh = look_at_rewrite_target(dir / "fresh.md");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_FALSE(fresh->identity.has_value());

  auto folder = rewrite_file_atomic(dir / "folder.md", "x");
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), std::errc::is_a_directory);
  // Only the folder is left: no temporary file of the refused rewrite stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

// Another process replacing the same file at the same time has a temporary file of its own: a
// rewrite here neither writes into it nor renames it away.
TEST(AtomicFile, AnotherWritersTemporaryFileIsLeftAlone) {
  TempDir dir;
  for (const char* theirs : {".today.md.tmp", ".today.md.tmp1"}) {
    testing::write_file(dir / theirs, "theirs");
  }
  ASSERT_TRUE(rewrite_file_atomic(dir / "today.md", "ours").has_value());
  ASSERT_TRUE(create_file_atomic(dir / "made.md", "ours").has_value());
  EXPECT_EQ(testing::read_file(dir / "today.md"), "ours");
  EXPECT_EQ(testing::read_file(dir / ".today.md.tmp"), "theirs");
  EXPECT_EQ(testing::read_file(dir / ".today.md.tmp1"), "theirs");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);
}

// A text made piece by piece arrives whole and in order, whatever the sizes of its pieces (empty,
// small, and larger than one gathered write); a temporary name that is a link is refused, and the
// target then keeps its old text.
TEST(AtomicFile, AStreamedReplacementWritesEveryPieceInOrder) {
  TempDir dir;
  const std::string large(3 * (std::size_t{1} << 20) + 7, 'x');
  const std::string_view pieces[] = {"{", "", "a", large, "b", std::string_view(large).substr(5)};
  std::string whole;
  for (std::string_view piece : pieces) whole += piece;
  testing::write_file(dir / "index.json", "old");
  const auto made = replace_file_atomic_streamed(dir / "index.json", dir / "index.json.tmp1",
                                                 [&](const TextSink& put) {
                                                   for (std::string_view piece : pieces) put(piece);
                                                 });
  ASSERT_TRUE(made.has_value()) << made.error().message();
  EXPECT_TRUE(testing::read_file(dir / "index.json") == whole);
  EXPECT_FALSE(fs::exists(dir / "index.json.tmp1"));

  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
  testing::write_file(dir / "outside", "mine");
  fs::create_symlink(dir / "outside", dir / "index.json.tmp2");
  EXPECT_FALSE(replace_file_atomic_streamed(dir / "index.json", dir / "index.json.tmp2",
                                            [](const TextSink& put) { put("new"); })
                   .has_value());
  EXPECT_EQ(testing::read_file(dir / "outside"), "mine");
  EXPECT_TRUE(testing::read_file(dir / "index.json") == whole);
}

TEST(AtomicFile, CreateAndRenameNeverReplaceWhatIsThere) {
  TempDir dir;
  testing::write_file(dir / "there.md", "keep");
  auto made = create_file_atomic(dir / "there.md", "x");
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), std::errc::file_exists);
  ASSERT_TRUE(create_file_atomic(dir / "new.md", "whole").has_value());
  EXPECT_EQ(testing::read_file(dir / "new.md"), "whole");

  auto renamed = rename_no_replace(dir / "new.md", dir / "there.md");
  ASSERT_FALSE(renamed.has_value());
  EXPECT_EQ(renamed.error(), std::errc::file_exists);
  ASSERT_TRUE(rename_no_replace(dir / "new.md", dir / "moved.md").has_value());
  EXPECT_EQ(testing::read_file(dir / "there.md"), "keep");
  EXPECT_EQ(testing::read_file(dir / "moved.md"), "whole");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// Many new files at once, in batches small enough to flush file by file and large enough to
// flush the file system once: every free name gets its whole text, a name already taken (a
// file, a dangling link, one named twice in the batch, a missing folder) fails alone and its
// entry is left as it was, and no temporary file stays behind.
// Also: a batch holds no handle after it returns, whichever way each file went.
TEST(AtomicFile, ManyCreatesFailOneByOne) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
  const fs::path handles = "/proc/self/fd";
  auto open_handles = [&] {
    return std::distance(fs::directory_iterator(handles), fs::directory_iterator());
  };
  const bool countable = fs::is_directory(handles);
  for (const std::size_t count : {6u, 100u}) {
    SCOPED_TRACE(count);
    TempDir dir;
    testing::write_file(dir / "taken.md", "mine");
    fs::create_symlink(dir / "elsewhere", dir / "dangling.md");
    std::vector<NewFile> files;
    for (std::size_t i = 0; i < count; ++i) {
      files.push_back({dir / ("n" + std::to_string(i) + ".md"), "text " + std::to_string(i)});
    }
    files[1].target = dir / "taken.md";
    files[2].target = dir / "dangling.md";
    files[3].target = files[0].target;
    files[4].target = dir / "missing/x.md";
    const auto before = countable ? open_handles() : 0;
    const auto errors = create_files_atomic(files);
    if (countable) {
      EXPECT_EQ(open_handles(), before);
    }
    ASSERT_EQ(errors.size(), count);
    EXPECT_EQ(errors[1], std::errc::file_exists);
    EXPECT_EQ(errors[2], std::errc::file_exists);
    EXPECT_EQ(errors[3], std::errc::file_exists);
    EXPECT_TRUE(errors[4]);
    EXPECT_EQ(testing::read_file(dir / "taken.md"), "mine");
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.md"));
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
    EXPECT_EQ(testing::read_file(files[0].target), "text 0");
    for (std::size_t i = 5; i < count; ++i) {
      EXPECT_FALSE(errors[i]) << i;
      EXPECT_EQ(testing::read_file(files[i].target), files[i].bytes);
    }
    // taken.md, dangling.md and the notes made: nothing else.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(2 + 1 + (count - 5)));
  }
}

// Replacements and creates in one batch, small enough to flush file by file and large enough to
// flush the file system once: each replacement keeps its file's mode and goes where a link
// leads, a create never replaces what is at its name, a file whose folder is missing fails
// alone, and no temporary file stays behind.
TEST(AtomicFile, ABatchOfReplacementsAndCreatesFailsOneByOne) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
  for (const std::size_t count : {8u, 150u}) {
    SCOPED_TRACE(count);
    TempDir dir;
    std::vector<std::string> texts;
    std::vector<FileToWrite> files;
    for (std::size_t i = 0; i < count; ++i) {
      const fs::path path = dir / ("n" + std::to_string(i) + ".md");
      testing::write_file(path, "old");
      texts.push_back("new " + std::to_string(i));
    }
    fs::permissions(dir / "n0.md", fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    fs::create_symlink("n0.md", dir / "link.md");
    for (std::size_t i = 0; i < count; ++i) {
      // Every fourth file is made anew beside the old ones; the rest are replaced.
      const bool create = i % 4 == 3;
      const fs::path path = dir / ((create ? "made" : "n") + std::to_string(i) + ".md");
      auto looked = look_at_rewrite_target(create ? path : (i == 0 ? dir / "link.md" : path));
      ASSERT_TRUE(looked.has_value());
      files.push_back({*looked, texts[i], create});
    }
    files[1].target = RewriteTarget{dir / "missing/x.md"};
    files[2].target.file = dir / "n1.md";  // a create that meets an existing file
    files[2].create = true;
    const auto errors = write_files_atomic(files);
    ASSERT_EQ(errors.size(), count);
    EXPECT_EQ(errors[1], std::errc::no_such_file_or_directory);
    EXPECT_EQ(errors[2], std::errc::file_exists);
    EXPECT_EQ(testing::read_file(dir / "n1.md"), "old");
    EXPECT_EQ(testing::read_file(dir / "n2.md"), "old");
    EXPECT_TRUE(fs::is_symlink(dir / "link.md"));
    EXPECT_EQ(fs::status(dir / "n0.md").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(errors[0]);
    for (std::size_t i = 3; i < count; ++i) {
      EXPECT_FALSE(errors[i]) << i;
      EXPECT_EQ(testing::read_file(files[i].target.file), texts[i]);
      if (i % 4 == 3) {
        EXPECT_EQ(testing::read_file(dir / ("n" + std::to_string(i) + ".md")), "old");
      }
    }
    EXPECT_EQ(testing::read_file(dir / "n0.md"), texts[0]);
    // The old files, the link and the made ones: nothing else.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(count + 1 + count / 4));
  }
}

// The files a batch replaces are held over their renames and let go later: once let go, the
// process holds no handle more than before (none leaks, batch after batch), and every name reads
// its new text.
TEST(AtomicFile, ReplacedFilesAreLetGoOnceWaitedFor) {
  const fs::path handles = "/proc/self/fd";
  auto open_handles = [&] {
    return std::distance(fs::directory_iterator(handles), fs::directory_iterator());
  };
  const bool countable = fs::is_directory(handles);
  const auto before = countable ? open_handles() : 0;
  TempDir dir;
  for (const std::size_t count : {5u, 200u}) {
    SCOPED_TRACE(count);
    std::vector<std::string> texts;
    std::vector<FileToWrite> files;
    for (std::size_t i = 0; i < count; ++i) {
      const fs::path path = dir / ("n" + std::to_string(i) + ".md");
      testing::write_file(path, "old " + std::to_string(i));
      texts.push_back("new " + std::to_string(count) + " " + std::to_string(i));
    }
    for (std::size_t i = 0; i < count; ++i) {
      auto looked = look_at_rewrite_target(dir / ("n" + std::to_string(i) + ".md"));
      ASSERT_TRUE(looked.has_value());
      files.push_back({*looked, texts[i]});
    }
    for (const auto& error : write_files_atomic(files)) EXPECT_FALSE(error);
    wait_for_replaced_files();
    if (countable) {
      EXPECT_EQ(open_handles(), before);
    }
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(testing::read_file(files[i].target.file), texts[i]);
    }
  }
}

// Texts written ahead are placed whole by write(), each with its latest text (a file given a new
// text after its first was written ahead), keeping the old file's mode; one that cannot be
// written fails alone. A batch left unwritten changes nothing. Either way no temporary file stays.
TEST(AtomicFile, ABatchWrittenAheadPlacesItsLatestTextsOrNothing) {
  const auto entries = [](const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  TempDir dir;
  constexpr std::size_t kCount = 100;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < kCount; ++i) {
    names.push_back("n" + std::to_string(i) + ".md");
    testing::write_file(dir / names.back(), "old");
  }
  fs::permissions(dir / "n0.md", fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace);
  const std::vector<std::string> before = entries(dir.path());
  {
    FilesWrittenAhead dropped;
    for (const std::string& name : names) {
      ASSERT_TRUE(look_at_rewrite_target(dir / name).has_value());
      dropped.add(*look_at_rewrite_target(dir / name), "never");
    }
  }
  EXPECT_EQ(entries(dir.path()), before);
  EXPECT_EQ(testing::read_file(dir / "n5.md"), "old");

  FilesWrittenAhead batch;
  for (std::size_t i = 0; i < kCount; ++i) {
    EXPECT_EQ(batch.add(*look_at_rewrite_target(dir / names[i]), "new " + std::to_string(i)), i);
  }
  batch.change(7, "changed 7");
  batch.add(RewriteTarget{dir / "missing" / "x.md"}, "x");
  EXPECT_EQ(batch.size(), kCount + 1);
  const auto errors = batch.write();
  ASSERT_EQ(errors.size(), kCount + 1);
  EXPECT_EQ(errors[kCount], std::errc::no_such_file_or_directory);
  for (std::size_t i = 0; i < kCount; ++i) {
    EXPECT_FALSE(errors[i]) << i;
    EXPECT_EQ(testing::read_file(dir / names[i]),
              i == 7 ? "changed 7" : "new " + std::to_string(i));
  }
  if (!built_for_windows()) {  // no permission bits there
    EXPECT_EQ(fs::status(dir / "n0.md").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_EQ(entries(dir.path()), before);
  EXPECT_EQ(batch.size(), 0u);
}

}  // namespace
}  // namespace brisol::platform
