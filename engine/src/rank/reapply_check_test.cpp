#include "rank/reapply_check.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

#include "support/restamped_row.hpp"
#include "support/support.hpp"
#include "vault/table_seal.hpp"

namespace brisol::rank {
// Named, not anonymous: its helpers share their names with those of tests compiled beside it.
namespace reapply_check {

namespace fs = std::filesystem;
using platform::FileStamps;
using testing::read_file;
using testing::write_file;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Stamps of a file changed `seconds_ago` before now.
FileStamps stamps_from(std::int64_t seconds_ago, std::uint64_t size = 120) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const std::int64_t at = now - seconds_ago * kNanosPerSecond;
  return FileStamps{{2049, 77}, size, at, at};
}

void age(const fs::path& file, int seconds) {
  fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
}

// Saves a check that holds these verdicts (path, record digest), all with the same stamps.
void save_check(const fs::path& root,
                std::initializer_list<std::pair<std::string_view, std::string_view>> verdicts,
                const FileStamps& stamps) {
  ReapplyCheck check = ReapplyCheck::read(root);
  for (const auto& [rel, digest] : verdicts) check.keep(rel, digest, stamps);
  check.save(root);
}

TEST(ReapplyCheck, AVerdictHoldsOnlyForItsNoteStampsAndRecordOnceSettled) {
  testing::TempDir dir;
  const fs::path root = dir.path();
  const FileStamps old = stamps_from(60);
  const FileStamps fresh = stamps_from(0);
  {
    ReapplyCheck check = ReapplyCheck::read(root);
    EXPECT_FALSE(check.holds("tasks/a.md", "d1", old));
    check.keep("tasks/a.md", "d1", old);
    check.keep("tasks/b.md", "d2", fresh);
    check.keep("tasks/tab\there.md", "d3", old);  // not kept: the path does not fit a line
    check.save(root);
  }
  ReapplyCheck check = ReapplyCheck::read(root);
  EXPECT_TRUE(check.holds("tasks/a.md", "d1", old));
  // Written just now: the note changed within the granularity of the write may carry the
  // same stamps after a change.
  EXPECT_FALSE(check.holds("tasks/b.md", "d2", fresh));
  EXPECT_FALSE(check.holds("tasks/tab\there.md", "d3", old));
  FileStamps moved = old;
  moved.changed_ns += 1;
  EXPECT_FALSE(check.holds("tasks/a.md", "d1", moved));
  moved = old;
  moved.identity.inode += 1;
  EXPECT_FALSE(check.holds("tasks/a.md", "d1", moved));
  EXPECT_FALSE(check.holds("tasks/a.md", "d2", old));  // another record
  EXPECT_FALSE(check.holds("tasks/c.md", "d1", old));  // another note
  age(reapply_check_path(root), 5);
  EXPECT_TRUE(ReapplyCheck::read(root).holds("tasks/b.md", "d2", fresh));
}

TEST(ReapplyCheck, KeepsItsFileWhileNothingChangesAndRewritesItWhenAVerdictDoes) {
  testing::TempDir dir;
  const fs::path root = dir.path();
  const fs::path file = reapply_check_path(root);
  const FileStamps old = stamps_from(60);
  save_check(root, {{"tasks/a.md", "d1"}}, old);
  age(file, 5);
  const auto time = fs::last_write_time(file);
  const std::string text = read_file(file);
  {
    ReapplyCheck check = ReapplyCheck::read(root);
    ASSERT_TRUE(check.holds("tasks/a.md", "d1", old));
    check.keep("tasks/a.md", "d1", old);
    check.save(root);
  }
  EXPECT_EQ(fs::last_write_time(file), time);
  EXPECT_EQ(read_file(file), text);
  {
    ReapplyCheck check = ReapplyCheck::read(root);
    check.save(root);  // nothing kept this time
  }
  EXPECT_EQ(read_file(file),
            "brisol reapply check 2\n" + vault::table_end_line("brisol reapply check 2\n", 0));
}

TEST(ReapplyCheck, ADamagedCheckHoldsNothing) {
  testing::TempDir dir;
  const fs::path root = dir.path();
  const fs::path file = reapply_check_path(root);
  const FileStamps old = stamps_from(60);
  save_check(root, {{"tasks/a.md", "d1"}, {"tasks/b.md", "d2"}}, old);
  const std::string whole = read_file(file);
  const std::size_t first = whole.find('\n') + 1;
  const std::string row = whole.substr(first, whole.find('\n', first) + 1 - first);
  ASSERT_TRUE(row.ends_with("\ttasks/a.md\n")) << row;
  // Whole texts sealed as the engine seals them, refused for what they hold; and the file with
  // a cell changed in place, refused by its digest.
  std::string edited = whole;
  edited.replace(edited.find("tasks/b.md"), 10, "tasks/c.md");
  for (const std::string& text : std::vector<std::string>{
           whole.substr(0, whole.size() - 1), whole.substr(0, whole.rfind("end")), edited,
           testing::resealed(
               fmt::format("brisol reapply check 2\n{}d2\t2049\t77\ttasks/b.md\nend\t2\n", row)),
           testing::resealed(fmt::format("brisol reapply check 2\n{}{}end\t2\n", row, row)),
           testing::resealed(fmt::format("brisol reapply check 2\n{}end\t3\n", row)),
           testing::resealed(fmt::format("brisol reapply check 1\n{}end\t1\n", row)),
           std::string("brisol reapply"),
           testing::resealed("brisol reapply check 2\nd1\t1\t2\t3\t4\tx\ttasks/a.md\nend\t1\n")}) {
    write_file(file, text);
    age(file, 5);
    EXPECT_FALSE(ReapplyCheck::read(root).holds("tasks/a.md", "d1", old)) << text;
  }
  write_file(file, whole);
  age(file, 5);
  EXPECT_TRUE(ReapplyCheck::read(root).holds("tasks/a.md", "d1", old));
}

}  // namespace reapply_check
}  // namespace brisol::rank
