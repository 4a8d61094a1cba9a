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

#include "support/support.hpp"
#include "support/windows_engine.hpp"
#include "text/json_value.hpp"

namespace brisol::testing {
namespace journal_gap_cli {

constexpr std::string_view kBooks =
    "---\nid: task_00000000bb\ntitle: Library books\nstatus: active\nimportance: 2\n"
    "effort_hours: 1\n---\nReturn them.\n";
constexpr std::string_view kDay = "/state/journal/2026-03-04.jsonl";

class JournalGap : public ::testing::Test {
 public:
  void SetUp() override {
    if (windows_engine()) GTEST_SKIP() << "the fault library is preloaded into Linux programs";
    make_vault();
  }

  void make_vault() {
    fs::remove_all(vault_);
    write_file(vault_ / "config/actor.yaml", "human_actor: student\n");
    write_file(vault_ / "tasks/library-books.md", kBooks);
    write_file(vault_ / "state/journal/2026-03-01.jsonl",
               R"({"actor": "system:migration", "device": "desk", "evidence": null, )"
               R"("field": null, "id": "task_00000000bb", "new": {"effort_hours": 1, )"
               R"("id": "task_00000000bb", "importance": 2, "status": "active", )"
               R"("title": "Library books"}, "old": null, "op": "create", )"
               R"("path": "tasks/library-books.md", "run_id": null, "seq": 1, )"
               R"("ts": "2026-03-01T14:00:00.100Z", "via": "cli"})"
               "\r\n");
  }

  RunOptions next_run() {
    const int minutes = 10 * runs_++;
    return RunOptions{
        .env = {{"BRISOL_DEVICE", "desk"}},
        .faketime = fmt::format("2026-03-04 {:02}:{:02}:00", 8 + minutes / 60, minutes % 60),
        .tz = "America/New_York"};
  }

  ProcessResult engine(std::vector<std::string> args, const RunOptions& at) {
    args.insert(args.begin() + 1, {"--vault", vault_.string()});
    return run_engine(args, at);
  }
  ProcessResult engine(std::vector<std::string> args) { return engine(std::move(args), next_run()); }

  // Runs `args` with the first call of kind `kinds` whose name begins with `call` on today's day
  // file failing once; the calls are counted on a copy of the vault as it stands.
  ProcessResult failing_day_file(const std::vector<std::string>& args, const std::string& kinds,
                                 const std::string& call) {
    const fs::path kept = dir_ / "kept";
    fs::remove_all(kept);
    copy_tree(vault_, kept);
    RunOptions at = next_run();
    at.env["BRISOL_FAULT_KINDS"] = kinds;
    (void)engine(args, with_failing_call(at, vault_, 0, dir_ / "calls.txt"));
    fs::remove_all(vault_);
    copy_tree(kept, vault_);
    std::istringstream in(read_file(dir_ / "calls.txt"));
    std::string line;
    std::getline(in, line);  // "calls {n}"
    while (std::getline(in, line)) {
      long n = 0;
      std::string name, path;
      std::istringstream words(line);
      words >> n >> name;
      std::getline(words >> std::ws, path);
      if (name.starts_with(call) && path.ends_with(kDay)) {
        return engine(args, with_failing_call(at, vault_, n, dir_ / "calls.txt"));
      }
    }
    ADD_FAILURE() << "no " << call << " of today's day file by " << args.front();
    return {};
  }

  long external_records() const {
    return std::ranges::count_if(journal_lines_of(vault_), [](const std::string& line) {
      return JsonValue::parse(line).value("via", "") == "external";
    });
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
    "write", "--actor", "agent:brisol.enrich", "set", "tasks/library-books.md", "importance=3",
    "--judged"};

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
    EXPECT_NE(note().find("importance: 5\n"), std::string::npos) << note();
    // Read whole again, the student's set still holds the field.
    const ProcessResult again = engine(kJudged3);
    EXPECT_NE(again.out.find("skipped importance: judge-once: importance set by student"),
              std::string::npos)
        << again.out;
  }
}

TEST_F(JournalGap, AHandEditPassThatMissedADayFileRecordsNothingAndKeepsNoIndex) {
  for (const Fault& f : kFaults) {
    SCOPED_TRACE(f.kinds);
    make_vault();
    ASSERT_EQ(engine({"write", "--actor", "agent:brisol.enrich", "set", "tasks/library-books.md",
                      "importance=4", "--judged"})
                  .exit_code,
              0);
    ASSERT_FALSE(fs::exists(vault_ / "state/.journal-index.json"));
    const ProcessResult r = failing_day_file({"rank", "--today", "2026-03-04"}, f.kinds, f.call);
    EXPECT_NE(r.out.find("detect_external skipped: state/journal/2026-03-04.jsonl unreadable ("),
              std::string::npos)
        << r.out;
    EXPECT_EQ(external_records(), 0);
    EXPECT_FALSE(fs::exists(vault_ / "state/.journal-index.json"));
    // The next, whole read finds nothing to record, and the agent is still the field's writer.
    ASSERT_EQ(engine({"rank", "--today", "2026-03-04"}).exit_code, 0);
    EXPECT_EQ(external_records(), 0);
    const ProcessResult judged = engine(kJudged3);
    EXPECT_EQ(judged.out, "set importance\nset judgment\n") << judged.err;
  }
}

}  // namespace journal_gap_cli
}  // namespace brisol::testing
