// Whole-process runs of a write made to a hand copy of a note (same id) before the id repair gives
// the copy an id of its own: the write is the copy's, and the re-apply pass never takes it for a
// lost write of the original.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.hpp"

namespace brisol::testing {
namespace {

TEST(IdRepairCopyCli, AWriteToAHandCopyStaysWithTheCopy) {
  TempDir vault;
  write_file(vault / "config/actor.yaml", "human_actor: student\n");
  write_file(vault / "tasks/math-midterm-review.md",
             "---\nid: task_00000000c1\ntitle: Math midterm review\nstatus: active\n"
             "importance: 2\n---\n");
  const RunOptions at{.env = {{"BRISOL_DEVICE", "desk"}},
                      .faketime = "2026-03-04 08:00:00",
                      .tz = "America/New_York"};
  auto rank = [&] {
    return run_engine({"rank", "--vault", vault.path().string(), "--today", "2026-03-04"}, at);
  };
  ASSERT_EQ(rank().exit_code, 0);
  fs::copy_file(vault / "tasks/math-midterm-review.md", vault / "tasks/copy-0.md");
  auto set = run_engine({"write", "--vault", vault.path().string(), "--actor",
                         "agent:brisol.mail", "set", "tasks/copy-0.md", "importance=3"},
                        at);
  ASSERT_EQ(set.exit_code, 0) << set.err;

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const ProcessResult r = rank();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(" 0 re-applied"), std::string::npos) << r.out;
    const std::string original = read_file(vault / "tasks/math-midterm-review.md");
    EXPECT_NE(original.find("id: task_00000000c1"), std::string::npos) << original;
    EXPECT_NE(original.find("importance: 2"), std::string::npos) << original;
    const std::string copy = read_file(vault / "tasks/copy-0.md");
    EXPECT_EQ(copy.find("task_00000000c1"), std::string::npos) << copy;
    EXPECT_NE(copy.find("importance: 3"), std::string::npos) << copy;
  }
}

}  // namespace
}  // namespace brisol::testing
