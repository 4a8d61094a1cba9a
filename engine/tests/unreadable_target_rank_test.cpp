// Whole-process runs of `rank` over an approved card whose target note cannot be read for a
// moment (here: no read permission): the card keeps the student's answer, untouched, and the
// run after the note reads again applies it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/support.hpp"
#include "support/windows_engine.hpp"
#include "text/json_value.hpp"

namespace brisol::testing {
// Named, not anonymous: its helpers share their names with those of tests compiled beside it.
namespace unreadable_target_rank {

const RunOptions kAt8{.faketime = "2026-03-04 08:00:00", .tz = "America/New_York"};

bool has_line(const std::string& text, std::string_view line) {
  const auto lines = lines_of(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Every step message of the vault's run records, one after the other.
std::string step_messages(const fs::path& vault) {
  std::string all;
  for (const std::string& name : files_in(vault / "state/runs")) {
    for (const std::string& line : lines_of(read_file(vault / "state/runs" / name))) {
      if (line.empty()) continue;
      const JsonValue record = JsonValue::parse(line);
      if (!record.contains("steps")) continue;
      for (const JsonValue& step : record.at("steps")) {
        if (step.contains("message") && step.at("message").is_string()) {
          all += step.at("message").get<std::string>() + "\n";
        }
      }
    }
  }
  return all;
}

// Runs `rank` as a user the note's missing read permission holds back: this process when it is
// not root, else the unprivileged user (the vault opened to it), since root reads any file.
ProcessResult rank_without_read_permission(const fs::path& root) {
  const std::vector<std::string> args = {"rank", "--vault", root.string(), "--today", "2026-03-04"};
  if (::geteuid() != 0) return run_engine(args, kAt8);
  for (const auto& e : fs::recursive_directory_iterator(root.parent_path())) {
    if (e.path().filename() == "essay.md") continue;
    fs::permissions(e.path(), fs::perms::all, fs::perm_options::add);
  }
  fs::permissions(root.parent_path(), fs::perms::all, fs::perm_options::add);
  // The clock is pinned in the engine alone: libfaketime in setpriv, still root, would make its
  // shared memory the engine may not open.
  std::string command =
      pinned_clock_shell("@2026-03-04 08:00:00") + " exec '" + engine_binary().string() + "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  return run_program(
      {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c", command},
      RunOptions{.tz = kAt8.tz});
}

TEST(UnreadableTargetRank, AnApprovedAmendCardWaitsForItsNoteAndIsAppliedOnceItReads) {
  SKIP_ON_WINDOWS_ENGINE("POSIX permission bits: Windows has none");
  TempDir dir;
  const fs::path root = dir / "vault";
  copy_tree(source_dir() / "engine/tests/fixtures/cards/approvals-vault", root);
  const ProcessResult approve = run_engine(
      {"write", "--vault", root.string(), "set", "approvals/amend-essay-due.md", "status=approved"},
      kAt8);
  ASSERT_EQ(approve.exit_code, 0) << approve.err;
  const std::string card = read_file(root / "approvals/amend-essay-due.md");
  const std::string essay = read_file(root / "tasks/essay.md");

  fs::permissions(root / "tasks/essay.md", fs::perms::none);
  const ProcessResult held = rank_without_read_permission(root);
  fs::permissions(root / "tasks/essay.md", fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace);
  ASSERT_EQ(held.exit_code, 0) << held.err;
  EXPECT_NE(step_messages(root).find(
                "amend-essay-due.md: target note cannot be read (permission denied)"),
            std::string::npos)
      << step_messages(root);
  EXPECT_EQ(step_messages(root).find("malformed"), std::string::npos) << step_messages(root);
  // The card is as the student left it; the note is untouched.
  EXPECT_EQ(read_file(root / "approvals/amend-essay-due.md"), card);
  EXPECT_EQ(read_file(root / "tasks/essay.md"), essay);

  const ProcessResult next =
      run_engine({"rank", "--vault", root.string(), "--today", "2026-03-04"}, kAt8);
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_TRUE(has_line(read_file(root / "tasks/essay.md"), "due: 2026-03-05"));
  EXPECT_FALSE(fs::exists(root / "approvals/amend-essay-due.md"));
  EXPECT_TRUE(has_line(read_file(root / "archive/amend-essay-due.md"), "status: executed"));
}

}  // namespace unreadable_target_rank
}  // namespace brisol::testing
