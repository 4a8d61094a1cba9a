// Whole-process runs of `rank` with the fault library preloaded: it counts the kinds of call it is
// told to and no others (unset, the first set, so that call numbers written down elsewhere keep
// their meaning), a failed look or listing reaches the engine as an error, and a run can be killed
// at a chosen call.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/support.hpp"
#include "support/windows_engine.hpp"

namespace brisol::testing {
namespace {

class FaultLibrary : public ::testing::Test {
 public:
  void SetUp() override {
    if (windows_engine()) GTEST_SKIP() << "the fault library is preloaded into Linux programs";
    copy_tree(source_dir() / "examples/vault", vault_);
  }

  RunOptions with(const std::map<std::string, std::string>& fault) const {
    RunOptions at{.env = {{"BRISOL_DEVICE", "desk"}}, .faketime = "2026-03-04 08:00:00"};
    at.env["LD_PRELOAD"] = (tools_dir() / "libfail_call.so").string();
    at.env["BRISOL_FAULT_ROOT"] = fs::canonical(vault_).string();
    at.env["BRISOL_FAULT_LOG"] = (dir_ / "calls.txt").string();
    at.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
    for (const auto& [k, v] : fault) at.env[k] = v;
    return at;
  }

  ProcessResult rank(const RunOptions& at) const {
    return run_engine({"rank", "--vault", vault_.string(), "--today", "2026-03-04"}, at);
  }

  std::vector<LoggedCall> logged() const { return read_logged_calls(dir_ / "calls.txt"); }

  // The calls of a clean `rank` on a copy of the vault, counted with `fault` set; the vault is
  // left as it was.
  std::vector<LoggedCall> calls_of(const std::map<std::string, std::string>& fault) const {
    const fs::path kept = dir_ / "kept";
    fs::remove_all(kept);
    copy_tree(vault_, kept);
    (void)rank(with(fault));
    fs::remove_all(vault_);
    copy_tree(kept, vault_);
    return logged();
  }

  TempDir dir_;
  fs::path vault_ = dir_ / "vault";
};

TEST_F(FaultLibrary, CountsTheKindsItIsToldAndNoOthers) {
  const std::set<std::string> first = {
      "open",      "open64", "openat",          "openat64", "creat",    "fopen",     "fopen64",
      "write",     "pwrite", "pwrite64",        "writev",   "pwritev",  "ftruncate", "fsync",
      "fdatasync", "syncfs", "sync_file_range", "rename",   "renameat", "renameat2", "link",
      "linkat",    "unlink", "unlinkat",        "remove",   "rmdir",    "mkdir",     "mkdirat"};
  struct Case {
    std::string kinds;  // unset when empty
    std::set<std::string> names;
    std::vector<std::string> made;  // names a rank is known to make among them
  };
  const std::vector<Case> cases = {
      {"", first, {"open", "write", "fsync", "rename"}},
      {"stat",
       {"stat", "stat64", "lstat", "lstat64", "fstat", "fstat64", "fstatat", "fstatat64", "statx"},
       {"stat", "fstat"}},
      {"list", {"opendir", "fdopendir", "readdir", "readdir64"}, {"opendir", "readdir"}},
      {"read",
       {"read", "pread", "pread64", "readv", "preadv", "preadv64", "fread", "lseek", "lseek64"},
       {"read"}},
      {"close,lock", {"close", "closedir", "flock", "lockf"}, {"close", "flock"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("kinds: " + c.kinds);
    std::map<std::string, std::string> fault;
    if (!c.kinds.empty()) fault["BRISOL_FAULT_KINDS"] = c.kinds;
    std::set<std::string> seen;
    for (const LoggedCall& call : calls_of(fault)) {
      EXPECT_TRUE(c.names.contains(call.name)) << call.name << " " << call.path;
      EXPECT_TRUE(call.path.starts_with(fs::canonical(vault_).string())) << call.path;
      seen.insert(call.name);
    }
    for (const std::string& name : c.made) EXPECT_TRUE(seen.contains(name)) << name;
  }
}

// The first listing of tasks/ fails: the engine sees an error, never an empty folder.
TEST_F(FaultLibrary, AFailedListingReachesTheEngineAsAnError) {
  long at = 0;
  for (const LoggedCall& call : calls_of({{"BRISOL_FAULT_KINDS", "list"}})) {
    if (call.name == "readdir" && call.path.ends_with("/tasks")) {
      at = call.n;
      break;
    }
  }
  ASSERT_NE(at, 0) << read_file(dir_ / "calls.txt");
  const ProcessResult failed =
      rank(with({{"BRISOL_FAULT_KINDS", "list"}, {"BRISOL_FAULT_AT", std::to_string(at)}}));
  EXPECT_NE(failed.exit_code, 0);
  EXPECT_NE(failed.err.find("/tasks"), std::string::npos) << failed.err;
  EXPECT_FALSE(fs::exists(vault_ / "state/today.md")) << failed.out;
}

TEST_F(FaultLibrary, KillsTheRunAtTheChosenCallBeforeMakingIt) {
  const std::vector<LoggedCall> calls = calls_of({{"BRISOL_FAULT_KINDS", "rename"}});
  ASSERT_FALSE(calls.empty());
  const fs::path made = calls.front().path;
  const bool was = fs::exists(made);
  const std::string bytes = read_file(made);
  const ProcessResult killed = rank(with(
      {{"BRISOL_FAULT_KINDS", "rename"}, {"BRISOL_FAULT_AT", "1"}, {"BRISOL_FAULT_KILL", "1"}}));
  EXPECT_EQ(killed.exit_code, -1);
  EXPECT_EQ(fs::exists(made), was) << made;
  EXPECT_EQ(read_file(made), bytes) << made;
}

}  // namespace
}  // namespace brisol::testing
