// Whole-process `mail-applied`: one canonical JSON line, exit 0, nothing written, and a later hand
// edit through `write` seen in the report.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/support.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"

namespace brisol::testing {
namespace {

// Every file of the folder with its bytes, for "nothing was written".
std::map<std::string, std::string> files_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Only regular files are recorded, keyed by full path, so an added, removed or rewritten file
    // makes two maps differ, while a new empty folder would not.
    if (entry.is_regular_file()) out[entry.path().string()] = read_file(entry.path());
  }
  return out;
}

// Each test starts with its own temporary vault holding just the actor setting; a test that needs
// notes or journal days writes them itself.
class MailAppliedCli : public ::testing::Test {
 protected:
  void SetUp() override { write_file(vault_ / "config/actor.yaml", "human_actor: student\n"); }

  ProcessResult engine(std::vector<std::string> args) {
    // The pinned clock stands two days after the newest seeded record (2026-03-03), so a hand edit
    // made through this helper is later than all the mail activity.
    return run_engine(
        args, {.env = {{"BRISOL_DEVICE", "desk"}}, .faketime = "2026-03-05 09:00:00", .tz = "UTC"});
  }
  ProcessResult mail_applied(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"mail-applied", "--vault", vault_.path().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return engine(args);
  }

  TempDir vault_;
};

TEST_F(MailAppliedCli, AVaultWithoutMailRecords) {
  // One snapshot serves both runs below, so a file left behind by either of them fails the final
  // comparison.
  const auto before = files_of(vault_.path());
  auto r = mail_applied();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"courses\": [], \"since\": null}\n");
  EXPECT_EQ(r.err, "");
  r = mail_applied({"--since", "2026-03-01"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"courses\": [], \"since\": \"2026-03-01\"}\n");
  EXPECT_EQ(files_of(vault_.path()), before);
}

TEST_F(MailAppliedCli, AHandRetitleAfterMailShowsInTheReport) {
  // The UTF-8 bytes of a middle dot with a space on each side. The journal record and the note
  // body share it, so the appended line is the same text in both.
  const std::string dot = " \xC2\xB7 ";
  const std::vector<JsonValue> records = {
      {{"ts", "2026-03-02T09:00:00.000Z"},
       {"device", "desk"},
       {"actor", "agent:brisol.mail"},
       {"op", "create"},
       {"id", "task_0000000001"},
       {"path", "tasks/cs-101-lab-3.md"},
       {"new", {{"title", "Lab 3"}, {"course", "CS 101"}, {"due", "2026-03-10"}}},
       {"seq", 1}},
      {{"ts", "2026-03-03T09:00:00.000Z"},
       {"device", "desk"},
       {"actor", "agent:brisol.mail"},
       {"op", "set"},
       {"id", "task_0000000001"},
       {"path", "tasks/cs-101-lab-3.md"},
       {"field", "due"},
       {"old", "2026-03-10"},
       {"new", "2026-03-12"},
       {"seq", 2}},
      {{"ts", "2026-03-03T09:00:00.001Z"},
       {"device", "desk"},
       {"actor", "agent:brisol.mail"},
       {"op", "append_body"},
       {"id", "task_0000000001"},
       {"path", "tasks/cs-101-lab-3.md"},
       {"new", "2026-03-03" + dot + "Prof X <x@uni.edu>: Lab 3 now due Thursday"},
       {"seq", 3}},
  };
  std::map<std::string, std::string> days;
  for (const JsonValue& r : records) {
    // The first ten characters of `ts` pick the day file: the create goes to 2026-03-02, while the
    // set and the append share 2026-03-03 in `seq` order.
    days[r["ts"].get<std::string>().substr(0, 10)] += canonical_json(r) + "\r\n";
  }
  for (const auto& [day, lines] : days)
    write_file(vault_ / ("state/journal/" + day + ".jsonl"), lines);
  // The note matches what the three records lead to, with the due date already moved from
  // 2026-03-10 to 2026-03-12.
  write_file(vault_ / "tasks/cs-101-lab-3.md",
             "---\ntype: task\nid: task_0000000001\ntitle: Lab 3\ncourse: CS 101\n"
             "due: 2026-03-12\nstatus: open\n---\n2026-03-03" +
                 dot + "Prof X <x@uni.edu>: Lab 3 now due Thursday\n");

  const auto before = files_of(vault_.path());
  auto r = mail_applied();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(files_of(vault_.path()), before);
  ASSERT_EQ(lines_of(r.out).size(), 1u);
  ASSERT_TRUE(r.out.ends_with('\n')) << r.out;
  auto report = parse_json(r.out);
  ASSERT_TRUE(report) << r.out;
  const JsonValue group = (*report)["courses"][0];
  EXPECT_EQ(group["course"], "CS 101");
  // Mail itself moved the due date after creating the task, and that alone does not count as a
  // change since.
  EXPECT_EQ(group["created"][0]["changed_since"], false);
  EXPECT_EQ(group["changed"][0]["sender"], "Prof X <x@uni.edu>");
  EXPECT_EQ(group["changed"][0]["date"], "2026-03-03");

  // The edit goes through the engine under the configured human actor, not by rewriting the note
  // directly.
  auto w = engine({"write", "--vault", vault_.path().string(), "--actor", "student", "set",
                   "tasks/cs-101-lab-3.md", "title=Lab three"});
  ASSERT_EQ(w.exit_code, 0) << w.err;
  r = mail_applied();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  report = parse_json(r.out);
  ASSERT_TRUE(report) << r.out;
  const JsonValue item = (*report)["courses"][0]["created"][0];
  // The created entry keeps the title mail gave it and shows the new one under `current`, whereas
  // the changed entry carries the new title directly.
  EXPECT_EQ(item["title"], "Lab 3");
  EXPECT_EQ(item["current"]["title"], "Lab three");
  EXPECT_EQ(item["changed_since"], true);
  EXPECT_EQ((*report)["courses"][0]["changed"][0]["title"], "Lab three");
}

}  // namespace
}  // namespace brisol::testing
