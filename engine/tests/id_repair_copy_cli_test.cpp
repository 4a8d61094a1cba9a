// Whole-process runs of a write made to a hand copy of a note (same id) before the id repair gives
// the copy an id of its own: the write is the copy's, and the re-apply pass never takes it for a
// lost write of the original.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "support/support.hpp"

namespace brisol::testing {
namespace {

TEST(IdRepairCopyCli, AWriteToAHandCopyStaysWithTheCopy) {
  TempDir vault;
  write_file(vault / "config/actor.yaml", "human_actor: student\n");
  write_file(vault / "new.md",
             "---\ntitle: Math midterm review\nstatus: active\n"
             "importance: 2\n---\n");
  // Each command a minute after the one before: the records' order is their times'.
  int minute = 0;
  auto engine = [&](std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"--vault", vault.path().string()});
    return run_engine(args, {.env = {{"BRISOL_DEVICE", "desk"}},
                             .faketime = fmt::format("2026-03-04 08:{:02}:00", minute++),
                             .tz = "America/New_York"});
  };
  auto rank = [&] { return engine({"rank", "--today", "2026-03-04"}); };
  ASSERT_EQ(engine({"write", "create", "tasks/math-midterm-review.md", "--from-file",
                    (vault / "new.md").string()})
                .exit_code,
            0);
  ASSERT_EQ(rank().exit_code, 0);
  std::string id;
  ASSERT_TRUE(RE2::PartialMatch(read_file(vault / "tasks/math-midterm-review.md"),
                                R"(\nid: (\w+)\r?\n)", &id));
  fs::copy_file(vault / "tasks/math-midterm-review.md", vault / "tasks/copy-0.md");
  auto set = engine({"write", "--actor", "agent:brisol.mail", "set", "tasks/copy-0.md",
                     "importance=3"});
  ASSERT_EQ(set.exit_code, 0) << set.err;

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const ProcessResult r = rank();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(" 0 re-applied"), std::string::npos) << r.out;
    const std::string original = read_file(vault / "tasks/math-midterm-review.md");
    EXPECT_NE(original.find("id: " + id), std::string::npos) << original;
    EXPECT_NE(original.find("importance: 2"), std::string::npos) << original;
    const std::string copy = read_file(vault / "tasks/copy-0.md");
    EXPECT_EQ(copy.find(id), std::string::npos) << copy;
    EXPECT_NE(copy.find("importance: 3"), std::string::npos) << copy;
  }
}

}  // namespace
}  // namespace brisol::testing
