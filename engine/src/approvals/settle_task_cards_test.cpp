/*
 * Runs settlement passes over a small vault on disk and checks what approved task cards, approved
 * amend cards and rejected sync cards leave behind. A test puts notes and cards as text, calls
 * settle(), then reads back the report, the files and the journal records, which have to agree.
 * Several tests settle more than once in one vault, so later steps depend on what earlier ones
 * left. Line endings are evidence too: fixtures are put with LF and the note writer saves CRLF, so
 * a note still equal to its LF text was not rewritten.
 */
#include "approvals/settle_task_cards.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "approvals/card_phase.hpp"
#include "approvals/kind_rules.hpp"
#include "journal/journal.hpp"
#include "notes/note_ops.hpp"
#include "support/writer_test_vault.hpp"
#include "vault/ids.hpp"
#include "vault/note.hpp"

namespace brisol::approvals {
namespace {

using writer_test::WriterVault;
using namespace std::chrono;
namespace fs = std::filesystem;

// Due dates below are chosen around this day. A due on or after it counts as ahead, so 2026-03-06
// is ahead and 2026-03-02 is behind.
constexpr Date kSettleToday{year{2026}, March, day{3}};

// `extra` lands directly before the closing `---`, so it must be empty or whole lines that end in
// a line break.
std::string card(std::string_view kind, std::string_view status, std::string_view extra,
                 std::string_view body = "Body.\n") {
  return fmt::format(
      "---\ntype: approval\nkind: {}\ntitle: A question\nstatus: {}\nproposed_at: 2026-03-01\n"
      "{}---\n{}",
      kind, status, extra, body);
}

// The closing fence follows `block` directly, so `block` must end with a line break, or the fence
// would not start a line and no block would be found. The id goes into the evidence that links a
// card to its task, so two cards under one path differ by it.
std::string task_card(std::string_view block, std::string_view id = "appr_00000000c1") {
  return card("task", "approved", fmt::format("created_by: gmail\nid: {}\n", id),
              fmt::format("Looks like work:\n\n```task\n{}```\n", block));
}

class SettleTaskCards : public WriterVault {
 protected:
  // The rules are built anew and the clock is fixed at 08:05, so a second settle() in a test
  // differs from the first just by what lies in the vault and its journal.
  SettlementReport settle() {
    KindRules rules;
    add_approval_kind_rules(rules);
    return settle_all_cards(vault(), kSettleToday, CivilDateTime::at(kSettleToday, 8, 5), ctx_,
                            journal_, rules);
  }
  // A missing folder gives an empty list, so a test can state that nothing was created whether or
  // not the folder was made. Names are sorted because directory iteration has no fixed order.
  std::vector<std::string> files_in(std::string_view folder) const {
    std::vector<std::string> names;
    if (!fs::exists(at(folder))) return names;
    for (const auto& e : fs::directory_iterator(at(folder))) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Keeps two failures apart: an empty string means the note loads but has no status,
  // "(unreadable)" that it did not load, as when the card is not at that path.
  std::string status_of(std::string_view rel) const {
    auto note = vault::load_note(at(rel));
    return note ? get_field_text(note->frontmatter, "status").value_or("") : "(unreadable)";
  }

  vault::WriteCtx ctx_{"agent:approvals", "local-runner", "run-9"};
};

TEST_F(SettleTaskCards, ApprovedTaskCardsCreateTheirTasks) {
  // The card name loses its `task-` prefix, giving read-ch-4. This note holds that path, so the
  // task goes to read-ch-4-2 and the note stays. The other card, lab-report, has no prefix to lose
  // and keeps its name.
  put("tasks/read-ch-4.md", "---\ntitle: taken\n---\n");
  put("approvals/task-read-ch-4.md",
      task_card("---\ntitle: Read chapter 4\nstatus: active\n---\nFrom the syllabus mail.\n"));
  put("approvals/lab-report.md",
      task_card("---\ntitle: Lab report\nstatus: active\n---\n", "appr_00000000c2"));
  const SettlementReport r = settle();
  EXPECT_EQ(r.executed, (std::vector<std::string>{"lab-report", "task-read-ch-4"}));
  EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
  EXPECT_EQ(files_in("tasks"),
            (std::vector<std::string>{"lab-report.md", "read-ch-4-2.md", "read-ch-4.md"}));
  const auto made = vault::load_note(at("tasks/read-ch-4-2.md"));
  ASSERT_TRUE(made);
  const std::string id = get_field_text(made->frontmatter, "id").value_or("");
  EXPECT_TRUE(vault::is_note_id(id) && id.starts_with("task_")) << id;
  // The id is stamped at creation, so it is read from the note and put into the expected text. The
  // rest is exact: the block's fields in their order, the id after them, the body kept.
  EXPECT_EQ(get("tasks/read-ch-4-2.md"), "---\r\ntitle: Read chapter 4\r\nstatus: active\r\nid: " +
                                             id + "\r\n---\r\nFrom the syllabus mail.\r\n");
  EXPECT_EQ(status_of("archive/task-read-ch-4.md"), "executed");
  EXPECT_EQ(get_field_text(vault::load_note(at("archive/task-read-ch-4.md"))->frontmatter, "executed_at"),
            "2026-03-03 08:05");
  const auto recs = records();
  const auto create = std::find_if(recs.begin(), recs.end(), [](const JsonValue& r) {
    return r["op"] == "create" && r["path"] == "tasks/read-ch-4-2.md";
  });
  ASSERT_NE(create, recs.end());
  EXPECT_EQ((*create)["actor"], "agent:approvals");
  // A later run compares these two values to recognise the card's earlier create, so records
  // already journaled stop matching if their form changes.
  EXPECT_EQ((*create)["evidence"],
            (JsonValue{{"card", "approvals/task-read-ch-4.md"}, {"card_id", "appr_00000000c1"}}));
}

TEST_F(SettleTaskCards, ATaskCardIsSafeToRepeatAfterItsCardWriteFailed) {
  const std::string text = task_card("---\ntitle: Essay\nstatus: active\n---\n");
  put("approvals/task-essay.md", text);
  settle();
  ASSERT_EQ(files_in("tasks"), (std::vector<std::string>{"essay.md"}));
  // The run that created the task stopped before the card was executed: the card is still
  // approved in approvals/ on the next run.
  put("approvals/task-essay.md", text);
  // Path and id are as before, so the card's evidence equals that of the journaled create and
  // make_good_earlier_task finds the task there. The run goes straight to executing the card. The
  // first copy holds its name in archive/, hence task-essay-2.md.
  const SettlementReport again = settle();
  EXPECT_EQ(again.executed, (std::vector<std::string>{"task-essay"}));
  EXPECT_EQ(files_in("tasks"), (std::vector<std::string>{"essay.md"}));
  EXPECT_EQ(files_in("archive"), (std::vector<std::string>{"task-essay-2.md", "task-essay.md"}));

  // Another card under the same name (a new id) is a new task.
  put("approvals/task-essay.md", task_card("---\ntitle: Essay\n---\n", "appr_00000000c9"));
  // The card path matches the older create but the id is c9, not c1, so the evidence differs and a
  // task is created the ordinary way: essay is taken, so it becomes essay-2.
  settle();
  EXPECT_EQ(files_in("tasks"), (std::vector<std::string>{"essay-2.md", "essay.md"}));
}

TEST_F(SettleTaskCards, ATaskWhoseCreateWasJournaledButNeverLandedIsMadeOnce) {
  const std::string block = "---\ntitle: Essay\nstatus: active\n---\nFrom the mail.\n";
  // What a settlement killed between the task's record and its file leaves: the card still
  // approved, the create record of tasks/essay.md with the card as its evidence, no task.
  const auto stopped = [&](std::string_view card_id) {
    put("approvals/task-essay.md", task_card(block, card_id));
    const JsonValue evidence{{"card", "approvals/task-essay.md"}, {"card_id", card_id}};
    // The real writer makes both record and note, and then the note alone is removed, so the
    // record has the form a settlement journals. The note's text is returned because its stamped
    // id is needed for the comparison.
    auto made = notes::create_note(vault(), "tasks/essay.md", block, ctx_, journal_, evidence);
    EXPECT_TRUE(made) << made.error().text();
    const std::string task = get("tasks/essay.md");
    fs::remove(at("tasks/essay.md"));
    return task;
  };
  const auto creates = [&] {
    std::vector<std::string> paths;
    for (const JsonValue& r : records()) {
      if (r["op"] == "create") paths.push_back(r["path"].get<std::string>());
    }
    return paths;
  };
  // The create is finished: the task the killed run would have written, under its id.
  const std::string task = stopped("appr_00000000c1");
  SettlementReport r = settle();
  EXPECT_EQ(r.executed, (std::vector<std::string>{"task-essay"}));
  // Equality covers the id: the card's block has none, so the same id can come back just from the
  // journaled record. The single create path below shows that no second record was appended.
  EXPECT_EQ(get("tasks/essay.md"), task);
  EXPECT_EQ(creates(), (std::vector<std::string>{"tasks/essay.md"}));

  // A note made at its path meanwhile is not the task: the task is made afresh beside it.
  fs::remove_all(at("tasks"));
  stopped("appr_00000000c2");
  put("tasks/essay.md", "---\ntitle: Someone else's\n---\n");
  // The create for card c2 cannot be finished, because its path now holds a note that is not the
  // task. make_good_earlier_task gives false, and the ordinary route asks for a free name and gets
  // essay-2.
  r = settle();
  EXPECT_EQ(r.executed, (std::vector<std::string>{"task-essay"}));
  EXPECT_EQ(files_in("tasks"), (std::vector<std::string>{"essay-2.md", "essay.md"}));
  EXPECT_EQ(get("tasks/essay.md"), "---\ntitle: Someone else's\n---\n");
  EXPECT_NE(get("tasks/essay-2.md").find("title: Essay\r\n"), std::string::npos);
}

TEST_F(SettleTaskCards, ATaskCardWaitsWhileTheJournalDoesNotReadWhole) {
  const std::string text = task_card("---\ntitle: Essay\nstatus: active\n---\n");
  put("approvals/task-essay.md", text);
  settle();
  ASSERT_EQ(files_in("tasks"), (std::vector<std::string>{"essay.md"}));
  // Killed before the card was executed, and a day file that does not read on the next run: the
  // task's create may be in it, so the card waits instead of making the task again.
  put("approvals/task-essay.md", text);
  // A folder under a day file's name cannot be read as a file, so that day fails. The cache is
  // dropped too, or the settlement could go on using the journal as loaded earlier.
  fs::create_directories(at("state/journal/2026-03-02.jsonl"));
  journal::invalidate_journal_cache(journal_);
  SettlementReport r = settle();
  EXPECT_TRUE(r.executed.empty());
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_TRUE(r.warnings[0].starts_with(
      "task-essay.md: state/journal/2026-03-02.jsonl: it could not be read ("))
      << r.warnings[0];
  EXPECT_TRUE(r.warnings[0].ends_with("); the card is left as it is for a later run"))
      << r.warnings[0];
  // The failure comes back before tasks/ or the card is written, so the card keeps its text to the
  // byte, is still approved, and can be taken up by the next run.
  EXPECT_EQ(get("approvals/task-essay.md"), text);
  EXPECT_EQ(files_in("tasks"), (std::vector<std::string>{"essay.md"}));

  // Once it reads, the card is settled by the task made before.
  fs::remove(at("state/journal/2026-03-02.jsonl"));
  journal::invalidate_journal_cache(journal_);
  r = settle();
  EXPECT_EQ(r.executed, (std::vector<std::string>{"task-essay"}));
  EXPECT_EQ(files_in("tasks"), (std::vector<std::string>{"essay.md"}));
}

TEST_F(SettleTaskCards, AnIdAnotherNoteHoldsIsReplacedByAFreshOne) {
  put("tasks/mine.md", "---\ntitle: Mine\nid: task_00000000aa\n---\n");
  // This id belongs to tasks/mine.md, so it is written as null before the create and the writer
  // stamps a new one; otherwise two notes would share one identity. The other card's id has no
  // holder in the vault and is kept.
  put("approvals/task-planted.md",
      task_card("---\ntitle: From mail\nid: task_00000000aa\n---\n", "appr_00000000c1"));
  put("approvals/task-kept.md",
      task_card("---\ntitle: Own id\nid: task_00000000bb\n---\n", "appr_00000000c2"));
  settle();
  EXPECT_EQ(get("tasks/mine.md"), "---\ntitle: Mine\nid: task_00000000aa\n---\n");
  const auto planted = vault::load_note(at("tasks/planted.md"));
  ASSERT_TRUE(planted);
  const auto id = get_field_text(planted->frontmatter, "id");
  ASSERT_TRUE(id);
  EXPECT_NE(*id, "task_00000000aa");
  EXPECT_TRUE(id->starts_with("task_"));
  EXPECT_EQ(get_field_text(vault::load_note(at("tasks/kept.md"))->frontmatter, "id"), "task_00000000bb");
}

TEST_F(SettleTaskCards, TaskCardsWithoutAUsablePayloadStayApproved) {
  // Three ways to lack a usable payload. This body has no fence; the other two have a complete
  // task block, but its note text has frontmatter that is never closed or YAML that does not
  // parse. Those two get as far as the create writer, whose refusal becomes the same warning.
  put("approvals/task-none.md", card("task", "approved", "", "No block here.\n"));
  put("approvals/task-open.md", task_card("---\ntitle: never closed\n"));
  put("approvals/task-bad-yaml.md", task_card("---\ntitle: [\n---\n"));
  const SettlementReport r = settle();
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"missing task payload: task-bad-yaml.md",
                                                  "missing task payload: task-none.md",
                                                  "missing task payload: task-open.md"}));
  EXPECT_TRUE(r.executed.empty());
  // The warning changes neither the card's status nor its place, so a later run looks at it again.
  EXPECT_EQ(status_of("approvals/task-none.md"), "approved");
  EXPECT_EQ(files_in("tasks"), std::vector<std::string>{});
}

TEST_F(SettleTaskCards, FindsTheFirstTaskBlock) {
  // Blanks after `task` are allowed, and the match stops at the first closing fence, so the second
  // block is ignored.
  EXPECT_EQ(find_task_payload("x\n```task \t\n---\na: 1\n---\n```\n```task\nsecond\n```\n"),
            "---\na: 1\n---\n");
  // An empty block is a match, not a miss: the captured text is empty and gets the final line
  // break added.
  EXPECT_EQ(find_task_payload("```task\n```"), "\n");
  EXPECT_EQ(find_task_payload("``` task\n---\n---\n```\n"), std::nullopt);
  EXPECT_EQ(find_task_payload("```tasks\n---\n---\n```\n"), std::nullopt);
}

// The target most amend tests share. Its due and status decide whether a card's `from` still
// agrees with the note, and the last test relies on it having no `effort_hours`.
constexpr std::string_view kTask =
    "---\ntitle: Essay\ndue: 2026-03-05\nstatus: active\nid: task_00000000e1\n---\n";

TEST_F(SettleTaskCards, ApprovedAmendCardsAreExecutedRefusedOrOfferedAgain) {
  put("tasks/essay.md", kTask);
  put("approvals/amend-a-applies.md",
      card("amend", "approved",
           "created_by: agent:lms\ntarget: tasks/essay.md\n"
           "changes:\n  due: {from: 2026-03-05, to: 2026-03-08}\n"));
  // The note's status is active, not done, so the change was proposed for a value that does not
  // hold. That refusal is not final: the card goes back to pending.
  put("approvals/amend-b-stale.md", card("amend", "approved",
                                         "created_by: agent:lms\ntarget: tasks/essay.md\n"
                                         "changes:\n  status: {from: done, to: archived}\n"));
  // A missing target is a final refusal: the card is marked refused and archived instead of being
  // offered again.
  put("approvals/amend-c-gone.md", card("amend", "approved",
                                        "created_by: agent:lms\ntarget: tasks/gone.md\n"
                                        "changes:\n  due: {from: 2026-03-05, to: 2026-03-08}\n"));
  // Its `from` is the due the first card leaves behind, so the append line by itself accounts for
  // the refusal. apply_mail_card checks for append before it looks at the student or the target.
  put("approvals/amend-d-mail-append.md",
      card("amend", "approved",
           "created_by: mail\ntarget: tasks/essay.md\n"
           "changes:\n  due: {from: 2026-03-08, to: 2026-03-09}\nappend: [from mail]\n"));
  const SettlementReport r = settle();
  EXPECT_EQ(r.executed, (std::vector<std::string>{"amend-a-applies"}));
  EXPECT_EQ(r.warnings,
            (std::vector<std::string>{
                "amend-b-stale.md: stale amendment: status is active, expected done",
                "amend-c-gone.md: target does not exist: tasks/gone.md",
                "amend-d-mail-append.md: a mail card carries append lines, which are never "
                "written as the student"}));
  EXPECT_EQ(status_of("tasks/essay.md"), "active");
  EXPECT_EQ(get_field_text(vault::load_note(at("tasks/essay.md"))->frontmatter, "due"), "2026-03-08");
  EXPECT_EQ(status_of("archive/amend-a-applies.md"), "executed");
  EXPECT_EQ(status_of("approvals/amend-b-stale.md"), "pending");
  EXPECT_EQ(status_of("archive/amend-c-gone.md"), "refused");
  EXPECT_EQ(status_of("approvals/amend-d-mail-append.md"), "pending");
  const auto recs = records();
  const auto set_due = std::find_if(recs.begin(), recs.end(), [](const JsonValue& r) {
    return r["op"] == "set" && r["field"] == "due";
  });
  ASSERT_NE(set_due, recs.end());
  // The card was filed by agent:lms, but the record names the writer that settled it, with its run
  // id.
  EXPECT_EQ((*set_due)["actor"], "agent:approvals");
  EXPECT_EQ((*set_due)["run_id"], "run-9");
}

TEST_F(SettleTaskCards, MailCardsAreAppliedAsTheStudent) {
  put("tasks/essay.md", kTask);
  put("approvals/amend-mail.md", card("amend", "approved",
                                      "created_by: mail\ntarget: tasks/essay.md\n"
                                      "changes:\n  due: {from: 2026-03-05, to: 2026-03-07}\n"));
  EXPECT_EQ(settle().executed, (std::vector<std::string>{"amend-mail"}));
  const auto recs = records();
  EXPECT_EQ(recs.front()["field"], "due");
  // The mail card's change is journaled under the student named by the vault's actor file,
  // although the run's own context is agent:approvals.
  EXPECT_EQ(recs.front()["actor"], "student");

  // Without a readable human token the card waits.
  put("config/actor.yaml", "human_actor: [\n");
  // `from` is the due just written, so the broken actor file is what holds the card back. The file
  // was read but its contents are unusable, which sends the card to pending; an unread file would
  // have left it approved.
  put("approvals/amend-mail-2.md", card("amend", "approved",
                                        "created_by: mail\ntarget: tasks/essay.md\n"
                                        "changes:\n  due: {from: 2026-03-07, to: 2026-03-09}\n"));
  const SettlementReport r = settle();
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_TRUE(r.warnings.front().starts_with("amend-mail-2.md: ")) << r.warnings.front();
  EXPECT_EQ(status_of("approvals/amend-mail-2.md"), "pending");
}

TEST_F(SettleTaskCards, MailDueCardsBringBackPastTasksOnlyForADueStillAhead) {
  const std::string past =
      "---\ntitle: Quiz\ndue: 2026-02-20\nstatus: archived\narchived_reason: imported-past\n"
      "id: task_00000000f1\n---\n";
  put("archive/quiz.md", past);
  // Cuts the last six characters, `1` and the closing lines, and ends the id in `2` instead, so
  // the two notes do not share one.
  put("archive/old-quiz.md", past.substr(0, past.size() - 6) + "2\n---\n");
  // 2026-03-06 is not before the run date 2026-03-03, so the card takes the route that brings a
  // task back: it moves to tasks/, becomes active and has its archived reason set to null.
  put("approvals/amend-quiz.md", card("amend", "approved",
                                      "created_by: mail\ntarget: archive/quiz.md\n"
                                      "changes:\n  due: {from: 2026-02-20, to: 2026-03-06}\n"));
  put("approvals/amend-old-quiz.md", card("amend", "approved",
                                          "created_by: mail\ntarget: archive/old-quiz.md\n"
                                          "changes:\n  due: {from: 2026-02-20, to: 2026-03-02}\n"));
  EXPECT_EQ(settle().executed, (std::vector<std::string>{"amend-old-quiz", "amend-quiz"}));
  EXPECT_EQ(get("tasks/quiz.md"),
            "---\r\ntitle: Quiz\r\ndue: 2026-03-06\r\nstatus: \"active\"\r\n"
            "archived_reason: null\r\nid: task_00000000f1\r\n---\r\n");
  // A due already behind the run date is written where the task lies; it stays archived.
  EXPECT_EQ(get("archive/old-quiz.md"),
            "---\r\ntitle: Quiz\r\ndue: 2026-03-02\r\nstatus: archived\r\n"
            "archived_reason: imported-past\r\nid: task_00000000f2\r\n---\r\n");
}

TEST_F(SettleTaskCards, MailDueCardsFollowATaskTheStudentMovedOutOfTheArchive) {
  put("archive/lab.md", "---\ntitle: Lab\ndue: 2026-02-20\nid: task_00000000d1\n---\n");
  // The move has to be journaled by the student: follow_moved_target finds the new place by
  // looking up the old path among human moves, then checks that the note there has the id in the
  // move record.
  ASSERT_TRUE(notes::move_note(vault(), "archive/lab.md", "tasks/lab-moved.md", student(), journal_));
  put("approvals/amend-lab.md", card("amend", "approved",
                                     "created_by: mail\ntarget: archive/lab.md\n"
                                     "changes:\n  due: {from: 2026-02-20, to: 2026-03-06}\n"));
  EXPECT_EQ(settle().executed, (std::vector<std::string>{"amend-lab"}));
  EXPECT_EQ(get_field_text(vault::load_note(at("tasks/lab-moved.md"))->frontmatter, "due"), "2026-03-06");

  // A move made by an agent is not followed, nor one whose note now holds another id.
  put("archive/lab2.md", "---\ntitle: Lab\ndue: 2026-02-20\nid: task_00000000d2\n---\n");
  // The id would match here, so the actor alone keeps the card from following.
  ASSERT_TRUE(notes::move_note(vault(), "archive/lab2.md", "tasks/lab2.md", agent(), journal_));
  put("archive/lab3.md", "---\ntitle: Lab\ndue: 2026-02-20\nid: task_00000000d3\n---\n");
  ASSERT_TRUE(notes::move_note(vault(), "archive/lab3.md", "tasks/lab3.md", student(), journal_));
  // The actor would pass here, but the path now holds d4 while the move record names d3. Following
  // it would change the due of an unrelated note.
  put("tasks/lab3.md", "---\ntitle: Other\ndue: 2026-02-20\nid: task_00000000d4\n---\n");
  for (std::string_view stem : {"lab2", "lab3"}) {
    put(fmt::format("approvals/amend-{}.md", stem),
        card("amend", "approved",
             fmt::format("created_by: mail\ntarget: archive/{}.md\n"
                         "changes:\n  due: {{from: 2026-02-20, to: 2026-03-06}}\n",
                         stem)));
  }
  const SettlementReport r = settle();
  // With no move to follow, the cards are applied to their targets as written. An archive/ path is
  // not accepted there, and that refusal is final, so the cards are archived as refused.
  EXPECT_EQ(r.warnings, (std::vector<std::string>{
                            "amend-lab2.md: target outside tasks/courses: archive/lab2.md",
                            "amend-lab3.md: target outside tasks/courses: archive/lab3.md"}));
  EXPECT_EQ(status_of("archive/amend-lab2.md"), "refused");
  EXPECT_EQ(get("tasks/lab3.md"), "---\ntitle: Other\ndue: 2026-02-20\nid: task_00000000d4\n---\n");
}

TEST_F(SettleTaskCards, RejectedSyncCardsCorrectTheJournalAndLeaveTheNote) {
  put("tasks/essay.md", kTask);
  // The two changes are checked one by one. `due` has a `from` equal to the note's and gets a
  // correction; `status` expects done while the note says active, so it is skipped.
  put("approvals/amend-sync.md", card("amend", "rejected",
                                      "created_by: agent:brisol.sync\ntarget: tasks/essay.md\n"
                                      "changes:\n  due: {from: 2026-03-05, to: 2026-03-12}\n"
                                      "  status: {from: done, to: archived}\n"));
  // Proposes the same due as the sync card, but another agent filed it, so refuse_amend_card
  // returns at once and no record is written for it.
  put("approvals/amend-other.md", card("amend", "rejected",
                                       "created_by: agent:lms\ntarget: tasks/essay.md\n"
                                       "changes:\n  due: {from: 2026-03-05, to: 2026-03-12}\n"));
  const SettlementReport r = settle();
  EXPECT_EQ(r.rejected, (std::vector<std::string>{"amend-other", "amend-sync"}));
  EXPECT_EQ(get("tasks/essay.md"), kTask);
  const auto recs = records();
  std::vector<JsonValue> sets;
  for (const JsonValue& rec : recs) {
    if (rec["op"] == "set" && rec["path"] == "tasks/essay.md") sets.push_back(rec);
  }
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0]["field"], "due");
  // The record runs backwards from the card: the rejected 2026-03-12 is the old value and the
  // note's 2026-03-05 the new one, so the journal's newest value is again what the note holds.
  EXPECT_EQ(sets[0]["old"], "2026-03-12");
  EXPECT_EQ(sets[0]["new"], "2026-03-05");
  EXPECT_EQ(sets[0]["id"], "task_00000000e1");
  EXPECT_EQ(sets[0]["actor"], "agent:approvals");
  EXPECT_EQ(status_of("archive/amend-sync.md"), "rejected");
}

// A rejected sync card of a note that lacked the field: the note gets the field as null, the
// text every desktop that held the rejected value writes on pulling the correction. A note
// archived meanwhile takes the correction where it stands.
TEST_F(SettleTaskCards, RejectedSyncCardsOfAFieldTheNoteLackedOrOfAnArchivedNote) {
  // In the first case the missing field counts as equal to `from: null`, so the correction goes
  // ahead, and adding the line rewrites the file with CRLF. In the second the note has the field,
  // so the record is the whole change and the file stays as put.
  const struct {
    std::string_view rel, change, note_after;
  } cases[] = {
      {"tasks/essay.md", "effort_hours: {from: null, to: 3}",
       "---\r\ntitle: Essay\r\ndue: 2026-03-05\r\nstatus: active\r\nid: task_00000000e1\r\n"
       "effort_hours: null\r\n---\r\n"},
      {"archive/essay.md", "due: {from: 2026-03-05, to: 2026-03-12}", kTask},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    fs::remove_all(vault() / "journal");
    // The same text with the same id is put at another path in each case, so the earlier copy has
    // to go first.
    fs::remove_all(vault() / "tasks");
    fs::remove_all(vault() / "archive");
    put(c.rel, kTask);
    put("approvals/amend-sync.md",
        card("amend", "rejected",
             fmt::format("created_by: agent:brisol.sync\ntarget: {}\nchanges:\n  {}\n", c.rel,
                         c.change)));
    settle();
    EXPECT_EQ(get(c.rel), c.note_after);
    std::vector<JsonValue> sets;
    for (const JsonValue& rec : records()) {
      if (rec["op"] == "set" && rec["path"] == c.rel) sets.push_back(rec);
    }
    ASSERT_EQ(sets.size(), 1u);
    // The old value is the rejected one, 3 or 2026-03-12, and so not null. The new value is what
    // the note holds, which is null for the field it lacked.
    EXPECT_NE(sets[0]["old"], nullptr);
    EXPECT_EQ(sets[0]["new"], sets[0]["field"] == "due" ? JsonValue("2026-03-05") : JsonValue());
  }
}

}  // namespace
}  // namespace brisol::approvals
