/*
 * Runs propose_mark_done on a test vault and looks at the files and journal records it leaves.
 * Notes are placed with `put`, which writes no journal record, or with notes::create_note where
 * the history of a field matters. The fixture fixes the evidence, the day and the actor, so most
 * tests vary only the task and the notes around it. The cutting of a long reason is checked on
 * render_mark_done_card directly, without a vault.
 */
#include "approvals/completion.hpp"

#include <gtest/gtest.h>

#include "notes/note_ops.hpp"
#include "notes/note_writer.hpp"
#include "support/writer_test_vault.hpp"

namespace brisol::approvals {
namespace {

using writer_test::WriterVault;
using namespace std::chrono;
namespace fs = std::filesystem;

constexpr year_month_day kDay{year{2026}, March, day{4}};

class Completion : public WriterVault {
 protected:
  vault::WriteCtx coursework() const { return vault::new_write_ctx("agent:coursework", "local-runner"); }

  // `source` is given apart from the details, so the expected card text can show that the two are
  // merged.
  CompletionEvidence evidence() const {
    return {"zybooks", "Section 4.2 reports 100% complete", JsonValue{{"section", "4.2"}}};
  }

  // Takes a vault-relative path and passes no judgment; the first test calls propose_mark_done
  // itself to cover an absolute path and a judgment.
  MarkDoneOutcome propose(std::string_view task, bool dry_run = false) {
    return propose_mark_done(vault(), fs::path(task), evidence(), kDay, coursework(), journal_,
                             dry_run);
  }

  // An outcome that is not a skip gives a text no reason uses, so the failed comparison shows it
  // instead of a null pointer being read.
  std::string skip_reason(const MarkDoneOutcome& outcome) {
    const auto* skipped = std::get_if<MarkDoneSkipped>(&outcome);
    return skipped != nullptr ? skipped->reason : "(not skipped)";
  }
};

TEST_F(Completion, FilesOneCardWithTheEvidence) {
  put("tasks/essay-2.md", "---\ntitle: Essay \"2\"\nstatus: active\nid: task_00000000aa\n---\n");
  const MarkDoneOutcome outcome =
      propose_mark_done(vault(), at("tasks/essay-2.md"), evidence(), kDay, coursework(), journal_,
                        false, JudgmentRef{"jdg-1", "completion"});
  const auto* proposed = std::get_if<MarkDoneProposed>(&outcome);
  ASSERT_NE(proposed, nullptr);
  EXPECT_EQ(proposed->path, "approvals/amend-essay-2-done.md");
  // The renderer writes plain newlines and no `id`; the \r\n line ends and the id after `changes`
  // come from the write. The title is quoted because its colon and space would otherwise read as a
  // mapping.
  const std::string expected =
      "---\r\n"
      "type: approval\r\n"
      "kind: amend\r\n"
      "title: 'Mark done: Essay \"2\"'\r\n"
      "status: pending\r\n"
      "target: tasks/essay-2.md\r\n"
      "target_id: task_00000000aa\r\n"
      "urgency: decreases\r\n"
      "proposed_at: 2026-03-04\r\n"
      "first_proposed_at: 2026-03-04\r\n"
      "expires: null\r\n"
      "snooze_until: null\r\n"
      "created_by: agent:coursework\r\n"
      "judgment_id: jdg-1\r\n"
      "judgment_kind: completion\r\n"
      "changes:\r\n"
      "  status:\r\n"
      "    from: active\r\n"
      "    to: done\r\n"
      "id: appr_0001020304\r\n"
      "---\r\n"
      "\r\n"
      "**Why proposed:** Section 4.2 reports 100% complete, so this looks finished. Approve to "
      "mark it done; reject and it will not be proposed again. Evidence: {\"section\": \"4.2\", "
      "\"source\": \"zybooks\"}\r\n"
      "\r\n"
      "```meta-bind-button\r\n";
  // Only the start is compared. The expected text stops at the opening line of the first button
  // block, so the content of the buttons is not pinned here.
  EXPECT_EQ(get(proposed->path).substr(0, expected.size()), expected);
  const JsonValue rec = records().back();
  EXPECT_EQ(rec["op"], "create");
  EXPECT_EQ(rec["actor"], "agent:coursework");
  EXPECT_EQ(rec["path"], "approvals/amend-essay-2-done.md");

  // Filed once: the open card stops the next proposal.
  EXPECT_EQ(skip_reason(propose("tasks/essay-2.md")), "already proposed");
}

// The cases follow the order of the checks: place, reading and parsing, then status. The notes
// outside tasks/ or below a subfolder are active, so only their place can stop them.
TEST_F(Completion, ReasonsNotToFile) {
  put("tasks/sub/deep.md", "---\nstatus: active\n---\n");
  // The unclosed bracket breaks the YAML, while plain.md has no frontmatter and still parses, so
  // the two give different reasons.
  put("tasks/broken.md", "---\nstatus: [active\n---\n");
  put("tasks/plain.md", "no frontmatter at all\n");
  put("tasks/done.md", "---\nstatus: done\n---\n");
  put("tasks/archived.md", "---\nstatus: archived\n---\n");
  put("notes/elsewhere.md", "---\nstatus: active\n---\n");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tasks/sub/deep.md", "not a task note: tasks/sub/deep.md"},
      {"notes/elsewhere.md", "not a task note: notes/elsewhere.md"},
      {"tasks/../notes/elsewhere.md", "not a task note: tasks/../notes/elsewhere.md"},
      {"tasks/missing.md", "unreadable: tasks/missing.md"},
      {"tasks/broken.md", "unreadable: tasks/broken.md"},
      {"tasks/plain.md", "no status field"},
      {"tasks/done.md", "status is done"},
      {"tasks/archived.md", "status is archived"},
  };
  for (const auto& [task, reason] : cases) {
    EXPECT_EQ(skip_reason(propose(task)), reason) << task;
  }
  // A skip leaves no trace: no card, no record, and not even the approvals folder.
  EXPECT_FALSE(fs::exists(at("approvals")));
  EXPECT_EQ(record_count(), 0u);
}

TEST_F(Completion, StatusSetByHandIsNeverProposedButCreatedByHandIs) {
  ASSERT_TRUE(notes::create_note(vault(), "tasks/mine.md",
                          "---\ntitle: Mine\nstatus: active\nid: task_00000000b1\n---\n", student(),
                          journal_));
  ASSERT_TRUE(notes::create_note(vault(), "tasks/reset.md",
                          "---\ntitle: Reset\nstatus: done\nid: task_00000000b2\n---\n", student(),
                          journal_));
  const std::vector<notes::FieldPair> back_to_active = {{"status", "active"}};
  ASSERT_TRUE(notes::set_note_fields(vault(), "tasks/reset.md", back_to_active, student(), journal_));

  EXPECT_TRUE(std::holds_alternative<MarkDoneProposed>(propose("tasks/mine.md")));
  EXPECT_EQ(skip_reason(propose("tasks/reset.md")), "status set by hand");
}

TEST_F(Completion, AnyEarlierProposalStopsTheNextByIdOrByPath) {
  // A rejected card in archive/ naming the task by id, though the task was renamed since.
  put("tasks/renamed.md", "---\nstatus: active\nid: task_00000000c1\n---\n");
  // The card's target is the old path, so a comparison of paths would miss it; the equal ids make
  // the match.
  put("archive/amend-old-done.md",
      "---\ntype: approval\nkind: amend\nstatus: rejected\ntarget: tasks/old.md\n"
      "target_id: task_00000000c1\nchanges:\n  status: {from: active, to: done}\n---\n");
  // A task without id is matched by its path.
  put("tasks/no-id.md", "---\nstatus: active\n---\n");
  // The card has a target_id but the task has no id, so the ids cannot be compared and the path
  // decides.
  put("approvals/amend-x-done.md",
      "---\ntype: approval\nkind: amend\nstatus: snoozed\ntarget: tasks/no-id.md\n"
      "target_id: task_00000000ff\nchanges:\n  status: {from: active, to: done}\n---\n");
  // Cards that do not count: another change, another kind, another task.
  put("tasks/free.md", "---\nstatus: active\nid: task_00000000c2\n---\n");
  // This card has no target_id, so its path would match free.md; it is ruled out because it
  // changes `due` and not `status`.
  put("approvals/other-1.md",
      "---\ntype: approval\nkind: amend\nstatus: pending\ntarget: tasks/free.md\n"
      "changes:\n  due: {from: 2026-03-01, to: 2026-03-09}\n---\n");
  // Path and change both fit here, and only the kind keeps the card from counting.
  put("approvals/other-2.md",
      "---\ntype: approval\nkind: task\nstatus: pending\ntarget: tasks/free.md\n"
      "changes:\n  status: {from: active, to: done}\n---\n");
  // The path fits again, but both sides have an id and they differ, so the path is not consulted.
  put("archive/other-3.md",
      "---\ntype: approval\nkind: amend\nstatus: executed\ntarget: tasks/free.md\n"
      "target_id: task_00000000c3\nchanges:\n  status: {from: active, to: done}\n---\n");

  EXPECT_EQ(skip_reason(propose("tasks/renamed.md")), "already proposed");
  EXPECT_EQ(skip_reason(propose("tasks/no-id.md")), "already proposed");
  EXPECT_TRUE(std::holds_alternative<MarkDoneProposed>(propose("tasks/free.md")));
}

TEST_F(Completion, DryRunChecksEverythingAndWritesNothing) {
  put("tasks/a.md", "---\nstatus: active\n---\n");
  EXPECT_TRUE(std::holds_alternative<MarkDoneWouldPropose>(propose("tasks/a.md", true)));
  EXPECT_FALSE(fs::exists(at("approvals")));
  EXPECT_EQ(record_count(), 0u);
  // A dry run gives the same skip reason as a real one, since it leaves only after the last check.
  put("tasks/b.md", "---\nstatus: done\n---\n");
  EXPECT_EQ(skip_reason(propose("tasks/b.md", true)), "status is done");
}

// The note that holds the card's name is not an amend card, so the duplicate check passes over it
// and the clash appears only when the card is created.
TEST_F(Completion, CardNameTakenByANoteThatDoesNotCountIsAWriteFailure) {
  put("tasks/a.md", "---\nstatus: active\n---\n");
  put("approvals/amend-a-done.md", "---\ntype: note\n---\n");
  const MarkDoneOutcome outcome = propose("tasks/a.md");
  const auto* failed = std::get_if<MarkDoneWriteFailed>(&outcome);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->error.kind, vault::WriteErrorKind::Exists);
}

TEST_F(Completion, LongWhyIsCollapsedAndCut) {
  const std::string why = "  many \n\t spaces " + std::string(300, 'w');
  const std::string text =
      render_mark_done_card("tasks/a.md", "A", std::nullopt, {"mail", why, JsonValue::object()},
                            kDay, "agent:mail", std::nullopt);
  // "many spaces " takes 12 of the 200 characters and leaves 188 for the letters. This also pins
  // the order of the steps: cutting before collapsing would count the 17 raw characters ahead of
  // the letters and leave only 183.
  const std::string cut = "many spaces " + std::string(188, 'w');
  EXPECT_NE(text.find("**Why proposed:** " + cut + ", so this looks finished."), std::string::npos)
      << text;
  // With empty details the source still appears, and a missing task id or judgment leaves its keys
  // out altogether.
  EXPECT_NE(text.find("Evidence: {\"source\": \"mail\"}\n"), std::string::npos);
  EXPECT_EQ(text.find("target_id"), std::string::npos);
  EXPECT_EQ(text.find("judgment_id"), std::string::npos);
}

}  // namespace
}  // namespace brisol::approvals
