// Whole-process runs in which one call on today's day file fails once (through the fault library,
// engine/tests/tools/fault/fail_call.cpp): a read of the journal that missed a day file decides
// nothing that rests on "never journaled". An agent's judged write waits instead of overwriting
// the student, and the hand-edit pass of a vault without a journal index records nothing and
// keeps no index, so that the next, whole read sees only the student's edits.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/library_books_vault.hpp"
#include "support/support.hpp"
#include "support/windows_engine.hpp"
#include "text/json_value.hpp"

namespace brisol::testing {
namespace journal_gap_cli {

constexpr std::string_view kBooks = kLibraryBooks;
constexpr std::string_view kDay = "/state/journal/2026-03-04.jsonl";

class JournalGap : public ::testing::Test {
 public:
  void SetUp() override {
    if (windows_engine()) GTEST_SKIP() << "the fault library is preloaded into Linux programs";
    make_vault();
  }

  void make_vault() {
    fs::remove_all(vault_);
    write_library_books_vault(vault_);
  }

  RunOptions next_run() { return desk_run(runs_++); }

  ProcessResult engine(std::vector<std::string> args, const RunOptions& at) {
    args.insert(args.begin() + 1, {"--vault", vault_.string()});
    return run_engine(args, at);
  }
  ProcessResult engine(std::vector<std::string> args) {
    return engine(std::move(args), next_run());
  }

  // The numbers of the calls of the kinds `at` counts whose name begins with `call` that `args`
  // makes on today's day file, counted on a copy of the vault as it stands, which is put back.
  std::vector<long> day_file_calls(const std::vector<std::string>& args, const RunOptions& at,
                                   const std::string& call) {
    keep_vault();
    (void)engine(args, with_failing_call(at, vault_, 0, dir_ / "calls.txt"));
    restore_vault();
    return logged_day_file_calls(call);
  }

  // The calls on today's day file that the last run under the fault library logged.
  std::vector<long> logged_day_file_calls(const std::string& call) const {
    std::vector<long> calls;
    for (const LoggedCall& c : read_logged_calls(dir_ / "calls.txt")) {
      if (c.name.starts_with(call) && c.path.ends_with(kDay)) calls.push_back(c.n);
    }
    return calls;
  }

  // Runs `args` with the first call of kind `kinds` whose name begins with `call` on today's day
  // file failing once.
  ProcessResult failing_day_file(const std::vector<std::string>& args, const std::string& kinds,
                                 const std::string& call) {
    RunOptions at = next_run();
    at.env["BRISOL_FAULT_KINDS"] = kinds;
    const std::vector<long> calls = day_file_calls(args, at, call);
    if (calls.empty()) {
      ADD_FAILURE() << "no " << call << " of today's day file by " << args.front();
      return {};
    }
    return engine(args, with_failing_call(at, vault_, calls.front(), dir_ / "calls.txt"));
  }

  void keep_vault() {
    fs::remove_all(dir_ / "kept");
    copy_tree(vault_, dir_ / "kept");
  }
  void restore_vault() {
    fs::remove_all(vault_);
    copy_tree(dir_ / "kept", vault_);
  }

  long external_records() const {
    return std::ranges::count_if(journal_lines_of(vault_), [](const std::string& line) {
      return JsonValue::parse(line).value("via", "") == "external";
    });
  }
  // The message of the last rank run's passes step, where a pass's lines go.
  std::string passes_message() const {
    std::string message;
    for (const std::string& line : lines_of(read_file(vault_ / "state/runs/2026-03-04.jsonl"))) {
      if (line.empty()) continue;
      const JsonValue record = JsonValue::parse(line);
      if (record.value("phase", "") != "end") continue;
      for (const JsonValue& step : record.at("steps")) {
        if (step.value("name", "") == "passes") message = step.value("message", "");
      }
    }
    return message;
  }
  std::string note() const { return read_file(vault_ / "tasks/library-books.md"); }

  TempDir dir_;
  fs::path vault_ = dir_ / "vault";
  int runs_ = 0;
};

struct Fault {
  const char* kinds;
  const char* call;
};
constexpr Fault kFaults[] = {{"open", "open"}, {"read", "read"}, {"stat", "fstat"}};

const std::vector<std::string> kJudged3 = {
    "write",        "--actor", "agent:brisol.enrich", "set", "tasks/library-books.md",
    "importance=3", "--judged"};

TEST_F(JournalGap, AJudgedWriteThatMissedADayFileLeavesTheStudentsValue) {
  for (const Fault& f : kFaults) {
    SCOPED_TRACE(f.kinds);
    make_vault();
    ASSERT_EQ(engine({"write", "set", "tasks/library-books.md", "importance=5"}).exit_code, 0);
    const ProcessResult r = failing_day_file(kJudged3, f.kinds, f.call);
    EXPECT_EQ(r.out,
              "skipped importance: judge-once: journal not read whole "
              "(state/journal/2026-03-04.jsonl)\n")
        << r.err;
    // Notes are written with CRLF line ends.
    EXPECT_NE(note().find("importance: 5\r\n"), std::string::npos) << note();
    // Read whole again, the student's set still holds the field.
    const ProcessResult again = engine(kJudged3);
    EXPECT_NE(again.out.find("skipped importance: judge-once: importance set by student"),
              std::string::npos)
        << again.out;
  }
}

// Every read of today's day file that a rank run makes fails in turn. A run reads it once, for
// the journal's digest, whose fold the hand-edit pass takes: a digest that missed the file hands
// out no fold, and the pass reads the file again. When that read fails too, the pass waits.
TEST_F(JournalGap, AHandEditPassThatMissedADayFileRecordsNothingAndKeepsNoIndex) {
  const std::vector<std::string> rank = {"rank", "--today", "2026-03-04"};
  const auto records_nothing_and_the_agent_keeps_the_field = [&] {
    EXPECT_EQ(external_records(), 0);
    // The next, whole read finds nothing to record, and the agent is still the field's writer.
    ASSERT_EQ(engine(rank).exit_code, 0);
    EXPECT_EQ(external_records(), 0);
    const ProcessResult judged = engine(kJudged3);
    EXPECT_EQ(judged.out, "set importance\nset judgment\n") << judged.err;
  };
  for (const Fault& f : kFaults) {
    SCOPED_TRACE(f.kinds);
    make_vault();
    ASSERT_EQ(engine({"write", "--actor", "agent:brisol.enrich", "set", "tasks/library-books.md",
                      "importance=4", "--judged"})
                  .exit_code,
              0);
    ASSERT_FALSE(fs::exists(vault_ / "state/.journal-index.json"));
    RunOptions at = next_run();
    at.env["BRISOL_FAULT_KINDS"] = f.kinds;
    const std::vector<long> calls = day_file_calls(rank, at, f.call);
    ASSERT_FALSE(calls.empty());
    keep_vault();
    bool pass_missed = false;
    for (const long n : calls) {
      SCOPED_TRACE(n);
      restore_vault();
      const ProcessResult once = engine(rank, with_failing_call(at, vault_, n, dir_ / "calls.txt"));
      const std::vector<long> after = logged_day_file_calls(f.call);
      records_nothing_and_the_agent_keeps_the_field();
      // The pass's own read of the file, made because the one before failed, fails as well.
      const auto again = std::ranges::find_if(after, [&](long m) { return m > n; });
      if (again == after.end()) continue;
      restore_vault();
      RunOptions twice = with_failing_call(at, vault_, n, dir_ / "calls.txt");
      twice.env["BRISOL_FAULT_AT"] = fmt::format("{},{}", n, *again);
      const ProcessResult r = engine(rank, twice);
      pass_missed = true;
      EXPECT_NE(passes_message().find(
                    "detect_external skipped: state/journal/2026-03-04.jsonl unreadable ("),
                std::string::npos)
          << r.out;
      EXPECT_FALSE(fs::exists(vault_ / "state/.journal-index.json"));
      records_nothing_and_the_agent_keeps_the_field();
    }
    EXPECT_TRUE(pass_missed) << "no run read the day file again after a failed read";
  }
}

}  // namespace journal_gap_cli
}  // namespace brisol::testing
