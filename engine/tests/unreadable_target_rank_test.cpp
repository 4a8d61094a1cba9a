// Whole-process runs of `rank` over an approved card whose target note cannot be read for a
// moment (here: no read permission): the card keeps the student's answer, untouched, and the
// run after the note reads again applies it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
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

const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups"};

// A sanitized engine reads its suppressions file as it starts: for the unprivileged user, the
// sanitizers' options name a copy of each such file in `bin` (the file itself may sit in a folder
// that user cannot enter), as shell assignments to put before the command.
std::string sanitizer_options_in(const fs::path& bin) {
  std::string assignments;
  for (const char* name : {"TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    std::string options;
    std::istringstream words(value);
    for (std::string word; words >> word;) {
      if (word.starts_with("suppressions=")) {
        const fs::path copy = bin / (std::string(name) + ".supp");
        fs::copy_file(word.substr(std::string_view("suppressions=").size()), copy,
                      fs::copy_options::overwrite_existing);
        word = "suppressions=" + copy.string();
      }
      options += (options.empty() ? "" : " ") + word;
    }
    assignments += std::string(name) + "=" + shell_quoted(options) + " ";
  }
  return assignments;
}

// Runs `rank` as a user the note's missing read permission holds back: this process when it is
// not root, else the unprivileged user (the vault opened to it), since root reads any file.
// That user runs a copy of the engine beside the vault: the build folder may sit in a folder it
// cannot enter (a clone under a 0700 home or `mktemp -d` folder). Empty when it cannot.
std::optional<ProcessResult> rank_without_read_permission(const fs::path& root) {
  const std::vector<std::string> args = {"rank", "--vault", root.string(), "--today", "2026-03-04"};
  if (::geteuid() != 0) return run_engine(args, kAt8);
  const fs::path engine = root.parent_path() / "bin" / engine_binary().filename();
  fs::create_directories(engine.parent_path());
  fs::copy_file(engine_binary(), engine, fs::copy_options::overwrite_existing);
  const std::string sanitizer_options = sanitizer_options_in(engine.parent_path());
  for (const auto& e : fs::recursive_directory_iterator(root.parent_path())) {
    if (e.path().filename() == "essay.md") continue;
    fs::permissions(e.path(), fs::perms::all, fs::perm_options::add);
  }
  fs::permissions(root.parent_path(), fs::perms::all, fs::perm_options::add);
  std::vector<std::string> probe = kAsNobody;
  probe.insert(probe.end(), {"test", "-x", engine.string()});
  if (run_program(probe, {}).exit_code != 0) return std::nullopt;
  // The clock is pinned in the engine alone: libfaketime in setpriv, still root, would make its
  // shared memory the engine may not open.
  std::string command = sanitizer_options + pinned_clock_shell("@2026-03-04 08:00:00") + " exec '" +
                        engine.string() + "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  std::vector<std::string> argv = kAsNobody;
  argv.insert(argv.end(), {"sh", "-c", command});
  return run_program(argv, RunOptions{.tz = kAt8.tz});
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
  const std::optional<ProcessResult> ran = rank_without_read_permission(root);
  if (!ran) {
    GTEST_SKIP() << "the unprivileged user (65534) cannot reach the temporary folder " << dir.path()
                 << ", so no run here is held back by a read permission";
  }
  const ProcessResult& held = *ran;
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
