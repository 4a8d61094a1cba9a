// The order in which `write create` and `write move` reach the device, read from their system
// calls (strace): the recovery copy's folder is flushed before the first journal line, a staged
// text's folder before its create record, and a rename's folders before the copy is removed. A
// power cut at any point then leaves either no record or a record with what finishes it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/support.hpp"
#include "support/windows_engine.hpp"

namespace brisol::testing {
namespace {

constexpr std::string_view kFlushOrderTask =
    "---\nid: task_000000000a\ntitle: Books\nstatus: active\n---\nRead the chapter.\n";

// Whether strace can trace a child here (it is installed and ptrace is permitted).
bool strace_can_trace() {
  const ProcessResult r = run_program({"/bin/sh", "-c", "strace -f -o /dev/null true"});
  return r.exit_code == 0;
}

// The system calls of one engine run, one line each (the process and its threads).
struct SyscallTrace {
  std::vector<std::string> lines;

  // The first line at or after `from` holding every one of `parts`.
  std::optional<std::size_t> find(std::initializer_list<std::string_view> parts,
                                  std::size_t from = 0) const {
    for (std::size_t i = from; i < lines.size(); ++i) {
      bool all = true;
      for (std::string_view part : parts) all = all && lines[i].find(part) != std::string::npos;
      if (all) return i;
    }
    return std::nullopt;
  }
  // Whether a flush of `folder` (the end of its path, as strace shows a descriptor) lies in
  // [from, to).
  bool folder_flushed(std::string_view folder, std::size_t from, std::size_t to) const {
    const std::string shown = std::string(folder) + ">)";
    for (std::size_t i = from; i < to && i < lines.size(); ++i) {
      if (lines[i].find("fsync(") != std::string::npos &&
          lines[i].find(shown) != std::string::npos && lines[i].find("= 0") != std::string::npos) {
        return true;
      }
    }
    return false;
  }
};

SyscallTrace traced_write_of(const TempDir& dir, const fs::path& vault,
                             std::vector<std::string> args) {
  const fs::path out = dir / "trace.txt";
  std::vector<std::string> argv = {
      "strace",
      "-f",
      "-qq",
      "-y",
      "-s",
      "8",
      "-o",
      out.string(),
      "-e",
      "trace=openat,write,fsync,fdatasync,linkat,rename,renameat,renameat2,unlink,unlinkat",
      engine_binary().string(),
      "write",
      "--vault",
      vault.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const ProcessResult r = run_program(argv, {.env = {{"BRISOL_DEVICE", "desk"}}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return SyscallTrace{lines_of(read_file(out))};
}

TEST(WriteFlushOrderCli, CreateAndMoveReachTheDeviceInOrder) {
  SKIP_ON_WINDOWS_ENGINE("strace traces Linux processes");
  if (!strace_can_trace()) GTEST_SKIP() << "strace is not installed or may not trace here (ptrace)";

  TempDir dir;
  const fs::path vault = dir / "vault";
  write_file(vault / "config/actor.yaml", "human_actor: student\n");
  write_file(vault / "tasks/a.md", kFlushOrderTask);
  write_file(dir / "new.md", "---\ntitle: New\n---\nbody\n");

  {
    SCOPED_TRACE("create");
    const SyscallTrace t = traced_write_of(
        dir, vault, {"create", "tasks/new.md", "--from-file", (dir / "new.md").string()});
    const auto copy = t.find({"openat(", "/state/.unfinished-", "O_CREAT"});
    // The text goes under its staged name by a link of an unnamed file or by a rename.
    std::optional<std::size_t> staged;
    for (std::size_t i = 0; i < t.lines.size() && !staged; ++i) {
      const std::string& l = t.lines[i];
      if (l.find(".staged") == std::string::npos || l.find("tasks/new.md\"") != std::string::npos) {
        continue;
      }
      if (l.find("linkat(") != std::string::npos || l.find("rename") != std::string::npos)
        staged = i;
    }
    const auto line = t.find({"write(", "/state/journal/", ".jsonl>"});
    const auto placed = t.find({"rename", ".staged", "tasks/new.md\""});
    const auto removed = t.find({"unlink", "/state/.unfinished-"});
    ASSERT_TRUE(copy && staged && line && placed && removed) << ::testing::PrintToString(t.lines);
    EXPECT_LT(*copy, *line);
    EXPECT_LT(*staged, *line);
    EXPECT_TRUE(t.folder_flushed("/vault/state", *copy, *line));
    EXPECT_TRUE(t.folder_flushed("/vault/tasks", *staged, *line));
    EXPECT_LT(*line, *placed);
    EXPECT_LT(*placed, *removed);
    EXPECT_TRUE(t.folder_flushed("/vault/tasks", *placed, *removed));
    EXPECT_TRUE(fs::exists(vault / "tasks/new.md"));
  }
  {
    SCOPED_TRACE("move");
    const SyscallTrace t = traced_write_of(dir, vault, {"move", "tasks/a.md", "info/a.md"});
    const auto copy = t.find({"openat(", "/state/.unfinished-", "O_CREAT"});
    const auto line = t.find({"write(", "/state/journal/", ".jsonl>"});
    const auto renamed = t.find({"rename", "tasks/a.md\"", "info/a.md\""});
    const auto removed = t.find({"unlink", "/state/.unfinished-"});
    ASSERT_TRUE(copy && line && renamed && removed) << ::testing::PrintToString(t.lines);
    EXPECT_TRUE(t.folder_flushed("/vault/state", *copy, *line));
    EXPECT_LT(*line, *renamed);
    EXPECT_LT(*renamed, *removed);
    EXPECT_TRUE(t.folder_flushed("/vault/tasks", *renamed, *removed));
    EXPECT_TRUE(t.folder_flushed("/vault/info", *renamed, *removed));
    EXPECT_TRUE(fs::exists(vault / "info/a.md"));
  }
}

}  // namespace
}  // namespace brisol::testing
