// Whole-process runs of `rank` over a value the student put back by hand: what a text editor
// wrote is the student's to keep (journaled as their edit, never written over), while an engine
// write that an old copy of the file lost is still written again.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/posix_setup.hpp"
#include "support/rank_process.hpp"
#include "support/support.hpp"
#include "text/json_value.hpp"

namespace brisol::testing {
// Named, not anonymous: its helpers share their names with those of tests compiled beside it.
namespace hand_revert_rank {

// The engine's clock stands at 08:00 in New York (13:00 UTC); the files keep the times given.
const RunOptions kAt8{
    .env = {{"NO_FAKE_STAT", "1"}}, .faketime = "2026-03-04 08:00:00", .tz = "America/New_York"};

std::chrono::system_clock::time_point evening(int hour) {
  using namespace std::chrono;
  return sys_days{year{2026} / 3 / 3} + hours{hour};
}

std::string task_text(std::string_view importance, std::string_view status) {
  return fmt::format(
      "---\nid: task_00000000aa\ntitle: Essay\nstatus: {}\nimportance: {}\n---\nbody\n", status,
      importance);
}

struct RevertVault {
  TempDir dir;
  fs::path root = dir / "vault";
  fs::path note = root / "tasks/essay.md";

  RevertVault() {
    write_file(root / "config/actor.yaml", "human_actor: student\n");
    write_file(note, task_text("2", "active"));
    write_file(root / "state/journal/2026-03-01.jsonl",
               R"({"actor": "system:migration", "device": "desk", "evidence": null, )"
               R"("field": null, "id": "task_00000000aa", "new": {"id": "task_00000000aa", )"
               R"("importance": 2, "status": "active", "title": "Essay"}, "old": null, )"
               R"("op": "create", "path": "tasks/essay.md", "run_id": null, "seq": 1, )"
               R"("ts": "2026-03-01T14:00:00.100Z", "via": "cli"})"
               "\r\n");
    EXPECT_TRUE(set_modified_time(note, evening(12)));
  }

  // The editor saves `text` at `hour` UTC on the evening before the run.
  void edit(const std::string& text, int hour) const {
    write_file(note, text);
    ASSERT_TRUE(set_modified_time(note, evening(hour)));
  }

  ProcessResult rank() const { return run_rank(root, "2026-03-04", kAt8); }

  // The journal's set records of the task's `field`, oldest first.
  std::vector<JsonValue> sets_of(std::string_view field) const {
    std::vector<JsonValue> out;
    for (const std::string& line : journal_lines_of(root)) {
      JsonValue record = JsonValue::parse(line);
      if (record.at("op") == "set" && record.at("id") == "task_00000000aa" &&
          record.at("field") == field) {
        out.push_back(std::move(record));
      }
    }
    return out;
  }
};

// (field, the value before, the student's edit): each edited by hand, then put back by hand.
struct HandRevert {
  std::string field;
  std::string before_text, edited_text;
  JsonValue before, edited;
};

TEST(HandRevertRank, AValuePutBackByHandStaysAndIsJournaledAsTheStudentsEdit) {
  const std::vector<HandRevert> cases = {
      {"importance", task_text("2", "active"), task_text("4", "active"), 2, 4},
      {"status", task_text("2", "active"), task_text("2", "done"), "active", "done"},
  };
  for (const HandRevert& c : cases) {
    RevertVault v;
    v.edit(c.edited_text, 20);
    const ProcessResult first = v.rank();
    ASSERT_EQ(first.exit_code, 0) << first.err;

    v.edit(c.before_text, 21);
    for (int run = 0; run < 2; ++run) {
      const ProcessResult r = v.rank();
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out.find("re-applied"), std::string::npos) << c.field << ": " << r.out;
      EXPECT_EQ(read_file(v.note), c.before_text) << c.field << " run " << run;
    }

    // Both hand edits are the student's, in order; nothing else set the field.
    const std::vector<JsonValue> sets = v.sets_of(c.field);
    ASSERT_EQ(sets.size(), 2u) << c.field;
    for (const JsonValue& set : sets) {
      EXPECT_EQ(set.at("actor"), "student");
      EXPECT_EQ(set.at("via"), "external");
    }
    EXPECT_EQ(sets[0].at("old"), c.before);
    EXPECT_EQ(sets[0].at("new"), c.edited);
    EXPECT_EQ(sets[1].at("old"), c.edited);
    EXPECT_EQ(sets[1].at("new"), c.before);
    EXPECT_EQ(sets[1].at("ts"), "2026-03-03T21:00:00.000Z");
  }
}

TEST(HandRevertRank, AnEngineWriteThatAnOldCopyOfTheFileLostIsWrittenAgain) {
  RevertVault v;
  const std::string old_copy = read_file(v.note);
  const ProcessResult set = run_engine(
      {"write", "--vault", v.root.string(), "set", "tasks/essay.md", "importance=5"}, kAt8);
  ASSERT_EQ(set.exit_code, 0) << set.err;

  // A backup tool puts back the copy from before the write.
  v.edit(old_copy, 22);
  const ProcessResult r = v.rank();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("1 re-applied"), std::string::npos) << r.out;
  const std::vector<std::string> lines = lines_of(read_file(v.note));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "importance: 5"), lines.end());

  // The write's record is the only one: the re-apply writes no record, and the external pass
  // then finds the note as the journal says.
  const std::vector<JsonValue> sets = v.sets_of("importance");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].at("via"), "cli");
  EXPECT_EQ(sets[0].at("new"), 5);
}

}  // namespace hand_revert_rank
}  // namespace brisol::testing
