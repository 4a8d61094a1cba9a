// Whole-process runs of `rank` settling answered task and amend cards: an amend card approved
// with `write set` changes its task; stale, dangling, rejected sync, mail due and task cards each
// end as the student would expect, and a second run repeats nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/rank_process.hpp"
#include "support/support.hpp"
#include "support/windows_engine.hpp"
#include "text/json_value.hpp"

namespace brisol::testing {
// Named, not anonymous: its helpers share their names with those of tests compiled beside it.
namespace amend_rank {

const RunOptions kAt8{.faketime = "2026-03-04 08:00:00", .tz = "America/New_York"};
const RunOptions kAt9{.faketime = "2026-03-04 09:00:00", .tz = "America/New_York"};

struct Vault {
  TempDir dir;
  fs::path root = dir / "vault";
  explicit Vault(std::string_view fixture) {
    copy_tree(source_dir() / "engine/tests/fixtures" / fixture, root);
  }
  ProcessResult rank(const RunOptions& at) const { return run_rank(root, "2026-03-04", at); }
  std::string file(std::string_view rel) const { return read_file(root / rel); }
  std::vector<std::string> names(std::string_view folder) const {
    std::vector<std::string> out;
    if (!fs::is_directory(root / folder)) return out;
    for (const auto& e : fs::directory_iterator(root / folder)) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // The journal records of the run day.
  std::vector<JsonValue> day_records() const {
    std::vector<JsonValue> out;
    for (const auto& line : lines_of(file("state/journal/2026-03-04.jsonl"))) {
      if (!line.empty()) out.push_back(JsonValue::parse(line));
    }
    return out;
  }
  std::string wrote() const { return "wrote " + shown_path(root / "state" / "today.md") + "\n"; }
};

bool has_line(const std::string& text, std::string_view line) {
  const auto lines = lines_of(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

const JsonValue* find_record(const std::vector<JsonValue>& records, std::string_view op,
                             std::string_view path, std::string_view field = {}) {
  for (const JsonValue& r : records) {
    if (r.at("op") == op && r.at("path") == path &&
        (field.empty() || (r.at("field").is_string() && r.at("field") == field))) {
      return &r;
    }
  }
  return nullptr;
}

TEST(AmendRank, AnAmendCardApprovedWithWriteSetChangesItsTask) {
  Vault v("cards/approvals-vault");
  const auto set = run_engine({"write", "--vault", v.root.string(), "set",
                               "approvals/amend-essay-due.md", "status=approved"},
                              kAt8);
  ASSERT_EQ(set.exit_code, 0) << set.err;
  const auto r = v.rank(kAt8);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("1 executed"), std::string::npos) << r.out;

  EXPECT_TRUE(has_line(v.file("tasks/essay.md"), "due: 2026-03-05"));
  const std::string card = v.file("archive/amend-essay-due.md");
  EXPECT_TRUE(has_line(card, "status: executed")) << card;
  EXPECT_TRUE(has_line(card, "executed_at: \"2026-03-04 08:00\"")) << card;
  EXPECT_FALSE(fs::exists(v.root / "approvals/amend-essay-due.md"));

  // The card came from mail, so its change is the student's; the card's own writes are the
  // approvals agent's.
  const auto records = v.day_records();
  const JsonValue* due = find_record(records, "set", "tasks/essay.md", "due");
  ASSERT_NE(due, nullptr);
  EXPECT_EQ(due->at("actor"), "student");
  EXPECT_EQ(due->at("old"), "2026-03-08");
  EXPECT_EQ(due->at("new"), "2026-03-05");
  for (std::string_view field : {"status", "executed_at"}) {
    const JsonValue* card_set = nullptr;
    for (const JsonValue& rec : records) {
      if (rec.at("op") == "set" && rec.at("path") == "approvals/amend-essay-due.md" &&
          rec.at("field") == field && rec.at("actor") == "agent:approvals") {
        card_set = &rec;
      }
    }
    EXPECT_NE(card_set, nullptr) << field;
  }
}

TEST(AmendRank, EachAnsweredCardEndsAsItShould) {
  Vault v("amend/vault");
  const auto r = v.rank(kAt8);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, v.wrote() +
                       "WARN today.md refreshed (4 active; approvals: 2 executed, 1 rejected; "
                       "approvals: amend-essay-effort.md: stale amendment: effort_hours is 3, "
                       "expected 5 (+1 more))\n");
  EXPECT_EQ(v.names("approvals"), (std::vector<std::string>{"amend-essay-effort.md"}));
  EXPECT_EQ(v.names("archive"), (std::vector<std::string>{"amend-gone.md", "amend-lab-sync.md",
                                                          "amend-quiz-3.md", "task-read-ch-5.md"}));
  EXPECT_EQ(v.names("tasks"),
            (std::vector<std::string>{"essay.md", "lab.md", "quiz-3.md", "read-ch-5.md"}));

  // A stale card goes back to pending; the note it names is untouched.
  EXPECT_TRUE(has_line(v.file("approvals/amend-essay-effort.md"), "status: pending"));
  EXPECT_TRUE(has_line(v.file("tasks/essay.md"), "effort_hours: 3"));
  // A card whose target is gone is archived as refused.
  EXPECT_TRUE(has_line(v.file("archive/amend-gone.md"), "status: refused"));
  // A rejected sync card leaves the note as it is and corrects the journal.
  EXPECT_EQ(v.file("tasks/lab.md"),
            read_file(source_dir() / "engine/tests/fixtures/amend/vault/tasks/lab.md"));
  const auto records = v.day_records();
  const JsonValue* correction = find_record(records, "set", "tasks/lab.md", "due");
  ASSERT_NE(correction, nullptr);
  EXPECT_EQ(correction->at("old"), "2026-03-09");
  EXPECT_EQ(correction->at("new"), "2026-03-06");
  EXPECT_EQ(correction->at("actor"), "agent:approvals");
  // A mail due card brings the past quiz back to tasks/ as active.
  const std::string quiz = v.file("tasks/quiz-3.md");
  EXPECT_TRUE(has_line(quiz, "status: \"active\"")) << quiz;
  EXPECT_TRUE(has_line(quiz, "due: 2026-03-06")) << quiz;
  EXPECT_TRUE(has_line(quiz, "archived_reason: null")) << quiz;
  EXPECT_FALSE(fs::exists(v.root / "archive/quiz-3.md"));
  // A task card creates its task with an id of its own (the block's id belongs to the essay).
  const std::string task = v.file("tasks/read-ch-5.md");
  EXPECT_TRUE(has_line(task, "title: Read chapter 5")) << task;
  EXPECT_FALSE(has_line(task, "id: task_4231a97ecf")) << task;
  EXPECT_TRUE(has_line(v.file("tasks/essay.md"), "id: task_4231a97ecf"));
  const JsonValue* create = find_record(records, "create", "tasks/read-ch-5.md");
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(create->at("evidence"), JsonValue::parse(R"({"card": "approvals/task-read-ch-5.md",
      "card_id": "appr_5555555555"})"));
  EXPECT_TRUE(has_line(v.file("archive/task-read-ch-5.md"), "status: executed"));

  // The next run finds nothing left to do but the pending card.
  const std::size_t written = records.size();
  const auto again = v.rank(kAt9);
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, v.wrote() + "ok today.md refreshed (4 active)\n");
  EXPECT_EQ(v.day_records().size(), written);
  EXPECT_EQ(v.names("tasks"),
            (std::vector<std::string>{"essay.md", "lab.md", "quiz-3.md", "read-ch-5.md"}));
}

}  // namespace amend_rank
}  // namespace brisol::testing
