// Whole-process runs where one look at the disk fails (EIO through the fault library,
// engine/tests/tools/fault/fail_call.cpp): a look that cannot tell is reported as the error it
// is, never as "not there".
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.hpp"
#include "support/windows_engine.hpp"

namespace brisol::testing {
namespace {

const RunOptions kLookAt{.env = {{"BRISOL_DEVICE", "desk"}},
                         .faketime = "2026-03-04 08:00:00",
                         .tz = "America/New_York"};

class LooksCannotTell : public ::testing::Test {
 public:
  void SetUp() override {
    if (windows_engine()) GTEST_SKIP() << "the fault library is preloaded into Linux programs";
    write_file(vault_ / "config/actor.yaml", "human_actor: student\n");
    write_file(vault_ / "tasks/a.md", "---\nid: task_000000000a\ntitle: A\nstatus: active\n---\n");
  }

  // `kLookAt` with the first call of `kinds` on `path` failing with EIO.
  RunOptions failing_first(const fs::path& path, std::string_view kinds) const {
    RunOptions at = kLookAt;
    at.env["LD_PRELOAD"] = (tools_dir() / "libfail_call.so").string();
    at.env["BRISOL_FAULT_ROOT"] = fs::canonical(path).string();
    at.env["BRISOL_FAULT_AT"] = "1";
    at.env["BRISOL_FAULT_KINDS"] = std::string(kinds);
    at.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
    return at;
  }

  TempDir dir_;
  fs::path vault_ = dir_ / "vault";
};

// The vault's own look failing: the command says the I/O error, not "vault not found", and
// writes nothing.
TEST_F(LooksCannotTell, AVaultThatCannotBeLookedAtIsNotMissing) {
  const std::vector<std::vector<std::string>> commands = {
      {"write", "--vault", vault_.string(), "set", "tasks/a.md", "importance=3"},
  };
  for (const auto& args : commands) {
    const ProcessResult run = run_engine(args, failing_first(vault_, "stat"));
    const std::string out = run.out + run.err;
    EXPECT_EQ(out.find("vault not found"), std::string::npos) << args.front() << ": " << out;
    EXPECT_NE(out.find("Input/output error"), std::string::npos) << args.front() << ": " << out;
    EXPECT_NE(run.exit_code, 0) << args.front();
  }
  EXPECT_EQ(read_file(vault_ / "tasks/a.md"),
            "---\nid: task_000000000a\ntitle: A\nstatus: active\n---\n");
}

}  // namespace
}  // namespace brisol::testing
