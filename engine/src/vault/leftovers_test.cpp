#include "vault/leftovers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "support/fake_platform.hpp"
#include "support/support.hpp"
#include "support/windows_skips.hpp"
#include "vault/leftover_names.hpp"
#include "vault/note_cache.hpp"
#include "vault/run_lock.hpp"
#include "vault/vault.hpp"

namespace brisol::vault {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// An id no process can have on either system, and this process's own.
constexpr std::int64_t kGone = 99999999;
std::string live() { return std::to_string(platform::current().process_id()); }

// A vault with what killed runs leave, what running processes are writing, and what only looks
// like either: the sweep takes exactly the leftovers of processes that are gone, wherever the
// engine writes.
TEST(Leftovers, TheFilesOfProcessesThatAreGoneGoAndNothingElse) {
  TempDir vault;
  const std::string gone = std::to_string(kGone);
  const std::vector<std::string> leftovers = {
      "tasks/.batch" + gone + "-0-3.tmp", "tasks/.read.md.tmp" + gone,
      "tasks/later/.read.md.tmp" + gone,  // a note moved into a subfolder, then rewritten
      "archive/.rewrite.tmp" + gone,      "state/.today.md.tmp" + gone,
      "state/runner-log.md.tmp" + gone,   "state/.journal-index.json.tmp" + gone,
      "config/ingest.yaml.tmp" + gone,
  };
  const std::vector<std::string> kept = {
      "tasks/read.md",
      "tasks/.read.md.tmp" + live(),  // a running process's
      "tasks/.batch" + live() + "-0-0.tmp",
      "tasks/plan.json.tmp" + gone,  // not a name the engine gives in a note folder
      "tasks/.sync-case-" + gone + "-20260304T080000000Z",  // a note between two names
      "tasks/draft.tmp",
      "state/journal/.x.tmp" + gone,  // the journal is only appended to
      "notes/.read.md.tmp" + gone,    // no folder of the engine's
  };
  for (const auto& rel : leftovers) write_file(vault / rel, "---\nid: task_0123456789\n---\n");
  for (const auto& rel : kept) write_file(vault / rel, "kept");
  fs::create_directories(vault / ("approvals/.folder.md.tmp" + gone));  // not a file

  std::vector<std::string> removed = sweep_leftovers(vault.path());
  std::sort(removed.begin(), removed.end());
  std::vector<std::string> expected = leftovers;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
  for (const auto& rel : leftovers) EXPECT_FALSE(fs::exists(vault / rel)) << rel;
  for (const auto& rel : kept) EXPECT_EQ(testing::read_file(vault / rel), "kept") << rel;
  EXPECT_TRUE(fs::is_directory(vault / ("approvals/.folder.md.tmp" + gone)));
  EXPECT_TRUE(sweep_leftovers(vault.path()).empty());
}

// A file whose process still runs goes once it is older than the longest wait for the run lock:
// its id then belongs to another process than the one that wrote it.
TEST(Leftovers, AFileOlderThanTheLongestWaitGoesWhateverItsProcess) {
  TempDir vault;
  const std::string rel = "tasks/.read.md.tmp" + live();
  write_file(vault / rel, "old");
  platform::FakePlatform later;
  later.clock = std::chrono::system_clock::now() + kRunLockWait - std::chrono::seconds(30);
  {
    platform::ScopedPlatform scoped(later);
    EXPECT_TRUE(sweep_leftovers(vault.path()).empty());
  }
  later.clock = std::chrono::system_clock::now() + kRunLockWait + std::chrono::seconds(30);
  platform::ScopedPlatform scoped(later);
  EXPECT_EQ(sweep_leftovers(vault.path()), std::vector<std::string>{rel});
}

// A note a killed sync left between the two names of a case-only rename takes the new name its
// temporary name keeps, and the run's listing shows it there; one whose new name is taken by
// now, one a running process is renaming, and one outside the note folders stay as they are.
TEST(Leftovers, ANoteACaseRenameLeftHalfDoneTakesItsNewName) {
  TempDir vault;
  const std::string stamp = "20260304T080000000Z";
  const auto temp = [&](std::int64_t process, std::string_view name) {
    return case_rename_temp_name(process, stamp, name);
  };
  const std::string note = "---\nid: task_0123456789\n---\n";
  write_file(vault / "tasks" / temp(kGone, "read.md"), note);
  write_file(vault / "tasks" / temp(kGone, "taken.md"), note);
  write_file(vault / "tasks/taken.md", "another note");
  write_file(vault / "tasks" / temp(platform::current().process_id(), "running.md"), note);
  write_file(vault / "state" / temp(kGone, "state.md"), note);
  const NoteReadScope reads;
  const auto listed = [&] {
    std::vector<fs::path> paths = list_note_paths(vault / "tasks");
    std::sort(paths.begin(), paths.end());
    return paths;
  };
  EXPECT_TRUE(listed() == std::vector<fs::path>{vault / "tasks/taken.md"});

  EXPECT_TRUE(sweep_leftovers(vault.path()).empty());  // nothing removed
  EXPECT_EQ(testing::read_file(vault / "tasks/read.md"), note);
  EXPECT_FALSE(fs::exists(vault / "tasks" / temp(kGone, "read.md")));
  EXPECT_EQ(testing::read_file(vault / "tasks" / temp(kGone, "taken.md")), note);
  EXPECT_EQ(testing::read_file(vault / "tasks/taken.md"), "another note");
  EXPECT_TRUE(fs::exists(vault / "tasks" / temp(platform::current().process_id(), "running.md")));
  EXPECT_TRUE(fs::exists(vault / "state" / temp(kGone, "state.md")));
  EXPECT_TRUE(listed() ==
              (std::vector<fs::path>{vault / "tasks/read.md", vault / "tasks/taken.md"}));
}

// A link of a leftover's name is never followed, nor removed: what it leads to stays.
TEST(Leftovers, ALinkIsLeftAsItIs) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
  TempDir dir;
  const fs::path vault = dir / "vault";
  write_file(dir / "outside.md", "the student's own");
  fs::create_directories(vault / "tasks");
  fs::create_directories(vault / "state");
  fs::create_symlink(dir / "outside.md", vault / ("tasks/.a.md.tmp" + std::to_string(kGone)));
  write_file(dir / ("elsewhere/.b.md.tmp" + std::to_string(kGone)), "not the vault's");
  fs::create_symlink(dir / "elsewhere", vault / "tasks/sub");  // a folder elsewhere
  EXPECT_TRUE(sweep_leftovers(vault).empty());
  EXPECT_TRUE(fs::is_symlink(vault / ("tasks/.a.md.tmp" + std::to_string(kGone))));
  EXPECT_EQ(testing::read_file(dir / "outside.md"), "the student's own");
  EXPECT_TRUE(fs::exists(dir / ("elsewhere/.b.md.tmp" + std::to_string(kGone))));
}

}  // namespace
}  // namespace brisol::vault
