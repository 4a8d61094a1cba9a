/*
 * Checks the ledger through its public functions and the bytes they leave on disk: header and line
 * format, which lines yield a uid, which read errors count as an empty ledger, and appends that
 * fail or run at the same time. Most expectations compare whole files or whole uid sets, so extra
 * output fails a test as surely as missing output.
 */
#include "courses/ingest_seen.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "support/support.hpp"
#include "support/windows_skips.hpp"

namespace brisol::courses {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The header with LF ends, as it looks after an editor has converted the file. It stands for a
// ledger that the append code did not write.
const std::string kLf =
    "# Blackboard events already imported once. A UID listed here whose note has\n"
    "# been deleted will NOT be re-created by ingest. Delete a line to re-import.\n";

TEST(IngestSeen, FirstAppendCreatesTheLedgerWithItsHeader) {
  TempDir vault;
  ASSERT_EQ(kLf.size(), 153u);
  ASSERT_TRUE(append_ingest_seen(vault.path(), "zybooks:123", "Essay 1", "2025-01-05"));
  const std::string first =
      "# Blackboard events already imported once. A UID listed here whose note has\r\n"
      "# been deleted will NOT be re-created by ingest. Delete a line to re-import.\r\n"
      "- zybooks:123 \xc2\xb7 Essay 1 \xc2\xb7 first seen 2025-01-05\r\n";
  EXPECT_EQ(read_file(vault / "state/ingest-seen.md"), first);
  // This title contains the separator itself. The reader cuts at the first one, so the uid is
  // still "vhl:7".
  ASSERT_TRUE(append_ingest_seen(vault.path(), "vhl:7", "A \xc2\xb7 B", "2025-01-06"));
  EXPECT_EQ(read_file(vault / "state/ingest-seen.md"),
            first + "- vhl:7 \xc2\xb7 A \xc2\xb7 B \xc2\xb7 first seen 2025-01-06\r\n");
  EXPECT_EQ(read_ingest_seen(vault.path()), (IngestSeenLedger{"vhl:7", "zybooks:123"}));
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(vault / "state")) {
    files.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(files, std::vector<std::string>{"ingest-seen.md"});  // no temporary file left
}

TEST(IngestSeen, ReadsUidsFromEntryLinesOnly) {
  // "-x" lacks the blank after the hyphen and " - x" does not start with it, so neither is an
  // entry. "- " and "-   · title" are entries whose uid is empty after trimming. In the last line
  // U+2028 counts as a line end, so "- hidden · x" becomes an entry of its own.
  const std::vector<std::string> lines = {
      "# header line",
      "- zybooks:1 \xc2\xb7 Essay \xc2\xb7 first seen 2025-01-05",
      "-    zybooks:9   ",
      "-x",
      " - x",
      "- ",
      "-   \xc2\xb7 title",
      "",
      "student's own note",
      "- lms:2 \xc2\xb7 A \xc2\xb7 B \xc2\xb7 first seen 2025-01-05",
      "- vhl:3\xc2\xb7no blanks around the dot",
      "- a \xc2\xb7 b \xe2\x80\xa8- hidden \xc2\xb7 x",
  };
  const IngestSeenLedger want = {
      "lms:2", "vhl:3\xc2\xb7no blanks around the dot", "zybooks:1", "zybooks:9", "a", "hidden"};
  for (const std::string eol : {"\n", "\r\n", "\r"}) {
    TempDir vault;
    std::string text;
    for (const auto& line : lines) text += line + eol;
    write_file(vault / "state/ingest-seen.md", text);
    EXPECT_EQ(read_ingest_seen(vault.path()), want) << "line end " << int(eol.back());
  }
}

// Missing is the first run (empty); a ledger that is there but cannot be read is no answer at
// all, and says which file and why.
TEST(IngestSeen, AMissingLedgerIsEmptyAndAnUnreadableOneIsNot) {
  TempDir missing;
  TempDir state_is_a_file;
  write_file(state_is_a_file / "state", "a file where the folder belongs");
  for (const TempDir* vault : {&missing, &state_is_a_file}) {
    const IngestSeenRead read = read_ingest_seen(vault->path());
    ASSERT_TRUE(read.has_value()) << read.error().text();
    EXPECT_TRUE(read->empty());
  }
  TempDir folder;
  // A folder in the ledger's place exists but cannot be read as a file, which must not pass for a
  // first run.
  std::filesystem::create_directories(folder / "state/ingest-seen.md");
  const IngestSeenRead read = read_ingest_seen(folder.path());
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().text(), "state/ingest-seen.md unreadable (Is a directory)");
}

// An invalid byte costs nothing: the importers would otherwise re-create every deleted note.
TEST(IngestSeen, InvalidUtf8StillReadsEveryUid) {
  TempDir vault;
  // The byte \xe9 sits in a title and is dropped with it. The byte \xff belongs to a uid, which is
  // therefore read as "a:2" followed by U+FFFD, the bytes \xef\xbf\xbd.
  write_file(vault / "state/ingest-seen.md",
             kLf +
                 "- a:1 \xc2\xb7 Caf\xe9 \xc2\xb7 first seen 2025-01-05\n- a:2\xff \xc2\xb7 t\n"
                 "- a:3 \xc2\xb7 t \xc2\xb7 first seen 2025-01-05\n");
  EXPECT_EQ(read_ingest_seen(vault.path()), (IngestSeenLedger{"a:1", "a:2\xef\xbf\xbd", "a:3"}));
}

TEST(IngestSeen, AnEntryNeverJoinsAnUnfinishedLastLine) {
  TempDir vault;
  // The last line has no line end, so the append has to supply a CRLF before its own entry.
  const std::string before = kLf + "- a:1 \xc2\xb7 t \xc2\xb7 first seen 2025-01-05";
  write_file(vault / "state/ingest-seen.md", before);
  ASSERT_TRUE(append_ingest_seen(vault.path(), "a:2", "u", "2025-01-06"));
  // The earlier text is left as it was (not rewritten with CRLF).
  EXPECT_EQ(read_file(vault / "state/ingest-seen.md"),
            before + "\r\n- a:2 \xc2\xb7 u \xc2\xb7 first seen 2025-01-06\r\n");
  EXPECT_EQ(read_ingest_seen(vault.path()), (IngestSeenLedger{"a:1", "a:2"}));
}

TEST(IngestSeen, LineBreaksInValuesBecomeBlanks) {
  TempDir vault;
  // CRLF counts as one break, so the uid becomes "lms: 1". In the title, "\r" and U+2028 are two
  // separate breaks and leave two blanks between x and y. The forged entry stays inside the title
  // and yields no uid.
  ASSERT_TRUE(append_ingest_seen(vault.path(), "lms:\r\n1",
                                 "Quiz\n- forged:9 \xc2\xb7 x\r\xe2\x80\xa8y", "2025-01-05"));
  const std::string text = read_file(vault / "state/ingest-seen.md");
  EXPECT_TRUE(text.ends_with(
      "\r\n- lms: 1 \xc2\xb7 Quiz - forged:9 \xc2\xb7 x  y \xc2\xb7 first seen 2025-01-05\r\n"))
      << text;
  EXPECT_EQ(read_ingest_seen(vault.path()), IngestSeenLedger{"lms: 1"});
}

TEST(IngestSeen, AppendFailuresAreReturned) {
  TempDir vault;
  // Creating the folder state/ fails here, before the ledger is looked at.
  write_file(vault / "state", "a file where the folder belongs");
  EXPECT_FALSE(append_ingest_seen(vault.path(), "a", "t", "2025-01-05").has_value());

  TempDir taken;
  // Here state/ is fine and the ledger's path is present, so creation is skipped and the error
  // comes from the append itself.
  std::filesystem::create_directories(taken / "state/ingest-seen.md");
  auto failed = append_ingest_seen(taken.path(), "a", "t", "2025-01-05");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Is a directory");
}

TEST(IngestSeen, TwoProcessesAppendingAtOnceLoseNoEntry) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoPosixProgramsOnWindows);
  constexpr int kAppends = 200;
  // The vault starts without a ledger, so the two processes may also compete to create it.
  TempDir vault;
  const auto probe = (testing::tools_dir() / "ingest_seen_append_probe").string();
  // Declared after `vault` and `probe`, which the tasks use by reference. If an assertion leaves
  // the test early, the futures are destroyed first, and those from std::async wait for their
  // task.
  std::vector<std::future<testing::ProcessResult>> runs;
  for (const char* prefix : {"p", "q"}) {
    // `prefix` is captured by copy because the loop variable changes while the task may still be
    // running.
    runs.push_back(std::async(std::launch::async, [&, prefix] {
      return testing::run_program({probe, vault.path().string(), prefix, std::to_string(kAppends)});
    }));
  }
  for (auto& run : runs) {
    const auto result = run.get();
    ASSERT_EQ(result.exit_code, 0) << result.err;
  }
  const std::string text = read_file(vault / "state/ingest-seen.md");
  // The closing "-" shows that the first entry follows the header directly, with no second header
  // or blank line between them.
  ASSERT_TRUE(text.starts_with(
      "# Blackboard events already imported once. A UID listed here whose note has\r\n"
      "# been deleted will NOT be re-created by ingest. Delete a line to re-import.\r\n-"));
  IngestSeenLedger want;
  for (int i = 0; i < kAppends; ++i) {
    want.insert("p-" + std::to_string(i));
    want.insert("q-" + std::to_string(i));
  }
  EXPECT_EQ(read_ingest_seen(vault.path()), want);
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  // Two header lines and 400 entries make 402. The set comparison above cannot see an entry
  // written twice or a repeated header; this count can.
  EXPECT_EQ(lines, 2u + 2 * kAppends);
}

}  // namespace
}  // namespace brisol::courses
