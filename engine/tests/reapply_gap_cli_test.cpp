// Whole-process runs of `rank` on a copy of the example vault whose journal does not read whole
// for a moment: the student set a task done one day and back to active the next, and the day file
// of the second set cannot be read once (one call on it failing, through the fault library,
// engine/tests/tools/fault/fail_call.cpp), or is a folder for a while. The re-apply pass must not
// turn the student's value back from the older set, nor may the hand-edit pass then journal the
// engine's write as the student's; the summary names the day file, and the run after the file
// reads again re-applies nothing, since nothing was lost.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/support.hpp"
#include "support/windows_engine.hpp"
#include "text/json_value.hpp"

namespace brisol::testing {
namespace reapply_gap_cli {

constexpr std::string_view kTask = "tasks/library-books.md";
constexpr std::string_view kDay = "state/journal/2026-03-05.jsonl";
const std::vector<std::string> kRank = {"rank", "--today", "2026-03-06"};

class ReapplyGap : public ::testing::Test {
 public:
  // The example vault; at 2026-03-04 09:00 the student sets the task done, at 2026-03-05 09:00
  // back to active.
  void SetUp() override {
    copy_tree(source_dir() / "examples/vault", vault_);
    ASSERT_EQ(engine({"write", "set", std::string(kTask), "status=done"}, at("2026-03-04 09:00"))
                  .exit_code,
              0);
    ASSERT_EQ(engine({"write", "set", std::string(kTask), "status=active"}, at("2026-03-05 09:00"))
                  .exit_code,
              0);
    ASSERT_TRUE(fs::is_regular_file(vault_ / kDay));
    students_ = student_records();
  }

  static RunOptions at(std::string_view clock) {
    return RunOptions{.env = {{"BRISOL_DEVICE", "desk"}},
                      .faketime = fmt::format("{}:00", clock),
                      .tz = "America/New_York"};
  }

  ProcessResult engine(std::vector<std::string> args, const RunOptions& at) const {
    args.insert(args.begin() + 1, {"--vault", vault_.string()});
    return run_engine(args, at);
  }

  // The rank with the first call of `kinds` named `call` on the day file failing once (EIO). The
  // call's number is taken from a run on a copy of the vault, which is then put back.
  ProcessResult rank_missing_the_day_file(const std::string& kinds, const std::string& call) {
    RunOptions options = at("2026-03-06 09:00");
    options.env["BRISOL_FAULT_KINDS"] = kinds;
    copy_tree(vault_, dir_ / "kept");
    (void)engine(kRank, with_failing_call(options, vault_, 0, dir_ / "calls.txt"));
    fs::remove_all(vault_);
    copy_tree(dir_ / "kept", vault_);
    long first = 0;
    for (const LoggedCall& c : read_logged_calls(dir_ / "calls.txt")) {
      if (first == 0 && c.name.starts_with(call) && c.path.ends_with(kDay)) first = c.n;
    }
    if (first == 0) ADD_FAILURE() << "no " << call << " of " << kDay;
    return engine(kRank, with_failing_call(options, vault_, first, dir_ / "calls.txt"));
  }

  std::string status() const {
    const std::string note = read_file(vault_ / kTask);
    const auto at = note.find("\nstatus: ");
    return at == std::string::npos ? "" : note.substr(at + 1, note.find('\n', at + 1) - at - 1);
  }
  // The records by the student's actor, or by the hand-edit pass (via external).
  std::vector<std::string> student_records() const {
    std::vector<std::string> out;
    for (const std::string& line : journal_lines_of(vault_)) {
      const JsonValue r = JsonValue::parse(line);
      if (r.value("actor", "") == "student" || r.value("via", "") == "external") {
        out.push_back(line);
      }
    }
    return out;
  }

  // What a run that missed the day file must leave: the student's value, no record of anyone's
  // edit, and the file named.
  void expect_nothing_decided(const ProcessResult& r, std::string_view reason) const {
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(status(), "status: active\r");
    expect_no_edit_recorded();
    EXPECT_NE(r.out.find(fmt::format("journal: 2026-03-05.jsonl unreadable ({}", reason)),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("re-applied"), std::string::npos) << r.out;
  }

  // The run after the file reads again: nothing was lost, so nothing is re-applied or recorded.
  void expect_whole_run_changes_nothing(std::string_view clock) const {
    const ProcessResult r = engine(kRank, at(clock));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find("re-applied"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("unreadable"), std::string::npos) << r.out;
    EXPECT_EQ(status(), "status: active\r");
    expect_no_edit_recorded();
  }

  // No record of the student's, or of a hand edit, beyond the two sets (of which the journal
  // may now show only those it can read).
  void expect_no_edit_recorded() const {
    for (const std::string& line : student_records()) {
      EXPECT_NE(std::ranges::find(students_, line), students_.end()) << line;
    }
  }

  TempDir dir_;
  fs::path vault_ = dir_ / "vault";
  std::vector<std::string> students_;
};

// The first open (as in the report), read or fstat of the day file fails once with EIO.
TEST_F(ReapplyGap, ADayFileThatFailsOnceTurnsNothingBack) {
  if (windows_engine()) GTEST_SKIP() << "the fault library is preloaded into Linux programs";
  struct Fault {
    const char* kinds;
    const char* call;
  };
  const fs::path start = dir_ / "start";
  copy_tree(vault_, start);
  for (const Fault f : {Fault{"open", "open"}, Fault{"read", "read"}, Fault{"stat", "fstat"}}) {
    SCOPED_TRACE(f.call);
    fs::remove_all(vault_);
    copy_tree(start, vault_);
    expect_nothing_decided(rank_missing_the_day_file(f.kinds, f.call), "Input/output error");
    expect_whole_run_changes_nothing("2026-03-06 10:00");
  }
}

// A folder in place of the day file: every run leaves the note as the student left it, and once
// the file is back nothing flips.
TEST_F(ReapplyGap, AFolderInPlaceOfTheDayFileTurnsNothingBack) {
  const fs::path aside = dir_ / "2026-03-05.jsonl";
  fs::rename(vault_ / kDay, aside);
  fs::create_directories(vault_ / kDay);
  expect_nothing_decided(engine(kRank, at("2026-03-06 09:00")), "");
  expect_nothing_decided(engine(kRank, at("2026-03-06 10:00")), "");
  fs::remove(vault_ / kDay);
  fs::rename(aside, vault_ / kDay);
  expect_whole_run_changes_nothing("2026-03-06 11:00");
}

}  // namespace reapply_gap_cli
}  // namespace brisol::testing
