/*
 * Builds small vaults and compares the whole index, along with what the build prints on standard
 * output. The first test mixes notes that parse, notes with broken frontmatter and entries that
 * must be passed over.
 */
#include "courses/source_uid_index.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/support.hpp"

namespace brisol::courses {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(SourceUidIndex, LaterNotesWinAndBrokenNotesStillCount) {
  TempDir vault;
  const auto put = [&](const char* rel, std::string_view text) { write_file(vault / rel, text); };
  // "dup" tests archive/ against tasks/, and "same" tests two file names within one folder.
  put("tasks/a.md", "---\nsource_uid: dup\n---\n");
  put("archive/a.md", "---\nsource_uid: dup\n---\n");
  put("tasks/b.md", "---\nsource_uid: same\n---\n");
  put("tasks/c.md", "---\nsource_uid: same\n---\n");
  // The unclosed bracket makes the YAML invalid, so this uid and the next two can only come from
  // the line search, which drops quotes and outer blanks.
  put("tasks/quoted.md", "---\ntitle: [unclosed\nsource_uid: \"abc\"\n---\n");
  put("tasks/bare.md", "---\ntitle: [unclosed\r\nsource_uid: bare value   \r\n---\r\n");
  put("tasks/padded.md", "---\ntitle: [unclosed\nsource_uid:\t\"pad\"  \n---\n");
  // An unquoted number is indexed as the text "12", while the empty text and the list below give
  // no entry.
  put("tasks/number.md", "---\nsource_uid: 12\n---\n");
  put("tasks/empty.md", "---\nsource_uid: ''\n---\n");
  put("tasks/list.md", "---\nsource_uid: [x]\n---\n");
  put("tasks/spaced.md", "---\nsource_uid: ' kept '\n---\n");
  // Neither this upper-case extension nor the note in a subfolder may appear in the index.
  put("tasks/upper.MD", "---\nsource_uid: upper\n---\n");
  put("tasks/sub/deep.md", "---\nsource_uid: deep\n---\n");
  // Having no frontmatter is not the same as broken frontmatter: the line search is not used, and
  // nothing is printed.
  put("tasks/no-frontmatter.md", "source_uid: body\n");
  put("tasks/zz-broken.md", "---\ntitle: [unclosed\n---\n");
  std::filesystem::create_directories(vault / "archive/folder.md");

  ::testing::internal::CaptureStdout();
  const SourceUidIndex index = build_source_uid_index(vault.path());
  const std::string out = ::testing::internal::GetCapturedStdout();

  const SourceUidIndex want = {
      {"dup", vault / "archive/a.md"},       {"same", vault / "tasks/c.md"},
      {"abc", vault / "tasks/quoted.md"},    {"bare value", vault / "tasks/bare.md"},
      {"pad", vault / "tasks/padded.md"},    {"12", vault / "tasks/number.md"},
      {" kept ", vault / "tasks/spaced.md"},
  };
  // This is the map's own comparison, so it covers the entries but not `unread`.
  EXPECT_EQ(index, want);
  EXPECT_EQ(out, "skipped (unreadable): " + (vault / "tasks" / "zz-broken.md").string() + "\n");
}

TEST(SourceUidIndex, MissingFoldersAreSilent) {
  TempDir vault;
  write_file(vault / "tasks/a.md", "---\nsource_uid: only\n---\n");
  ::testing::internal::CaptureStdout();
  const SourceUidIndex index = build_source_uid_index(vault.path());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(index, (SourceUidIndex{{"only", vault / "tasks/a.md"}}));

  // Here tasks/ is missing as well as archive/.
  TempDir empty;
  EXPECT_TRUE(build_source_uid_index(empty.path()).empty());
}

}  // namespace
}  // namespace brisol::courses
