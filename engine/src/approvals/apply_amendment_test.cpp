/*
 * Applies amend cards written as YAML to notes in a test vault, and compares the outcome, the text
 * of the note and the journal. The number of records serves as proof that a refused or repeated
 * card wrote nothing, so several tests carry one running count from step to step. Notes are put
 * with LF and expected with CRLF after a write. ApplyDueAmendment builds on the ApplyAmendment
 * fixture and adds the call for cards that change only a due date.
 */
#include "approvals/apply_amendment.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "approvals/amendments.hpp"
#include "support/writer_test_vault.hpp"
#include "vault/note.hpp"

namespace brisol::approvals {
namespace {

using writer_test::WriterVault;
namespace fs = std::filesystem;

// Parses the card as the frontmatter of a note, so its values get the same YAML types as a note's
// fields. The text must end in a newline because the closing delimiter follows it directly. If it
// does not parse, the test is marked failed and goes on with an empty card.
YamlValue card_of(std::string_view yaml) {
  auto note = vault::parse_note(fmt::format("---\n{}---\n", yaml));
  EXPECT_TRUE(note.has_value()) << yaml;
  return note ? note->frontmatter : YamlValue::mapping();
}

// Turns each of the three outcomes into text, so one comparison covers them all and a card that
// went through unexpectedly shows up as `(applied)`.
std::string refusal(const AmendOutcome& outcome) {
  if (const auto* refused = std::get_if<AmendRefused>(&outcome)) return refused->message;
  if (const auto* failed = std::get_if<AmendWriteFailed>(&outcome)) {
    return "write failed: " + failed->error.text();
  }
  return "(applied)";
}

class ApplyAmendment : public WriterVault {
 protected:
  // This actor name is what the journal tests look for, and it differs from the student's, under
  // which a new due date is written.
  vault::WriteCtx approvals() const {
    return vault::new_write_ctx("agent:approvals", "local-runner");
  }

  AmendOutcome apply(std::string_view card_yaml) {
    return apply_amend_card(vault(), card_of(card_yaml), approvals(), journal_);
  }
};

// The comment line, the title and the body are here to show that an edit leaves them alone; the id
// is expected again in the journal records.
constexpr std::string_view kEssay =
    "---\n"
    "title: Essay 2\n"
    "# due moved once already\n"
    "due: 2026-03-05\n"
    "effort_hours: 2\n"
    "status: active\n"
    "id: task_00000000e2\n"
    "---\n"
    "Draft in the shared folder.\n";

TEST_F(ApplyAmendment, WritesAppendLinesThenTheChangesAndKeepsEveryOtherByte) {
  put("tasks/essay-2.md", kEssay);
  const AmendOutcome outcome = apply(
      "target: tasks/essay-2.md\ncreated_by: agent:lms\n"
      "changes:\n  due: {from: 2026-03-05, to: 2026-03-08}\n"
      "  effort_hours: {from: 2, to: 2.5}\n  status: {from: active, to: done}\n"
      "append: [Moved by the instructor]\n");
  ASSERT_TRUE(std::holds_alternative<AmendApplied>(outcome)) << refusal(outcome);
  // The date and the number are written bare, the status in double quotes, and the appended line
  // becomes a quote after a blank line. The other lines differ from the note above only in their
  // line endings.
  EXPECT_EQ(get("tasks/essay-2.md"),
            "---\r\ntitle: Essay 2\r\n# due moved once already\r\ndue: 2026-03-08\r\n"
            "effort_hours: 2.5\r\nstatus: \"done\"\r\nid: task_00000000e2\r\n---\r\n"
            "Draft in the shared folder.\r\n\r\n> Moved by the instructor\r\n");
  const auto recs = records();
  // One record for the appended line and one for each of the three changed fields.
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[0]["op"], "append_body");
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(recs[i]["op"], "set");
    EXPECT_EQ(recs[i]["actor"], "agent:approvals");
    EXPECT_EQ(recs[i]["id"], "task_00000000e2");
  }
  // The records follow the order of the card's changes, so index 1 is the due and index 3 the
  // status.
  EXPECT_EQ(recs[1]["field"], "due");
  EXPECT_EQ(recs[3]["new"], "done");

  // A second application finds everything in place and writes nothing.
  ASSERT_TRUE(std::holds_alternative<AmendApplied>(
      apply("target: tasks/essay-2.md\ncreated_by: agent:lms\n"
            "changes:\n  due: {from: 2026-03-05, to: 2026-03-08}\n"
            "  effort_hours: {from: 2, to: 2.5}\n  status: {from: active, to: done}\n"
            "append: [Moved by the instructor]\n")));
  // Still the four records of the first run: the fields equal their `to`, and the repeated append
  // line adds no record either.
  EXPECT_EQ(record_count(), 4u);
}

TEST_F(ApplyAmendment, AlreadyAppliedSkipsTheStaleCheckAndStaleCardsWriteNothing) {
  put("tasks/a.md", "---\ndue: 2026-03-08T23:59\nstatus: active\n---\n");
  // The target already holds the new due (a date alone means 23:59): no write, no stale check.
  EXPECT_TRUE(std::holds_alternative<AmendApplied>(
      apply("target: tasks/a.md\nchanges:\n  due: {from: 2026-03-01, to: 2026-03-08}\n")));
  EXPECT_EQ(record_count(), 0u);
  // Its append lines are still written.
  EXPECT_TRUE(std::holds_alternative<AmendApplied>(
      apply("target: tasks/a.md\nchanges:\n  due: {from: 2026-03-01, to: 2026-03-08}\n"
            "append: [note]\n")));
  EXPECT_EQ(record_count(), 1u);

  // The last two rows pin down the wording: a field the note lacks is shown as None, and a `from`
  // that contains double quotes keeps them in the message.
  const std::vector<std::pair<std::string, std::string>> stale = {
      {"changes:\n  due: {from: 2026-03-01, to: 2026-03-09}\n",
       "stale amendment: due is 2026-03-08T23:59, expected 2026-03-01"},
      {"changes:\n  effort_hours: {from: 2, to: 3}\n",
       "stale amendment: effort_hours is None, expected 2"},
      {"changes:\n  status: {from: '\"done\"', to: archived}\n",
       "stale amendment: status is active, expected \"done\""},
  };
  for (const auto& [changes, message] : stale) {
    // Every stale card also carries an append line, so the unchanged count below proves that the
    // stale check comes before the first append.
    EXPECT_EQ(refusal(apply("target: tasks/a.md\n" + changes + "append: [never]\n")), message);
  }
  // The one record is that of the append line `note` written earlier.
  EXPECT_EQ(record_count(), 1u);
  // A status in double quotes is the same status.
  EXPECT_TRUE(std::holds_alternative<AmendApplied>(
      apply("target: tasks/a.md\nchanges:\n  status: {from: '\"active\"', to: done}\n")));
}

// Gives every refused card a cause of its own and finds it by message, then shows that near
// neighbours of the refused cards do apply.
TEST_F(ApplyAmendment, CardsThatDoNotCheckOut) {
  put("tasks/a.md", "---\ndue: 2026-03-08\nimportance: 2\nstatus: active\n---\nbody\n");
  put("tasks/two-due.md", "---\ndue: 2026-03-08\ntitle: t\ndue: 2026-03-09\n---\n");
  // The list is never closed, so the frontmatter cannot be parsed at all.
  put("tasks/broken.md", "---\ndue: [2026\n---\n");
  put("tasks/open.md", "---\ndue: 2026-03-08\n");
  // Read, but not text: malformed (only a note that cannot be read at all waits for a later run).
  put("tasks/latin1.md", "---\ndue: 2026-03-08\ntitle: caf\xE9\n---\n");
  put("courses/c.md", "---\ndomain: school\n---\n");
  put("other/x.md", "---\ndue: 2026-03-08\n---\n");
  // A folder with a note's name: the path resolves, but it is not a regular file.
  fs::create_directories(at("tasks/folder.md"));
  // This change fits tasks/a.md and would apply there, so in the rows that use it with another
  // target the target alone is at fault.
  const std::string due = "changes:\n  due: {from: 2026-03-08, to: 2026-03-09}\n";
  struct Case {
    std::string card;
    std::string message;
  };
  // Goes roughly in the order of the checks: the target, the shape of the card, each change, the
  // trial edit on the note's text, and last the append entries.
  const std::vector<Case> cases = {
      {due, "missing target"},
      {"target: ''\n" + due, "missing target"},
      {"target: [tasks/a.md]\n" + due, "missing target"},
      {"target: ../other/x.md\n" + due, "target outside tasks/courses: ../other/x.md"},
      {"target: tasks/../other/x.md\n" + due, "target outside tasks/courses: tasks/../other/x.md"},
      {"target: archive/../../x.md\ncreated_by: mail\n" + due,
       "target outside tasks/courses: archive/../../x.md"},
      {"target: tasks/gone.md\n" + due, "target does not exist: tasks/gone.md"},
      {"target: tasks/folder.md\n" + due, "target does not exist: tasks/folder.md"},
      {"target: tasks/a.md\nchanges: [due]\n", "changes must be a map and append a list"},
      {"target: tasks/a.md\nchanges: {}\nappend: ''\n", "nothing to apply"},
      {"target: tasks/a.md\nchanges:\n  title: {from: a, to: b}\ncreated_by: mail\n",
       "field not amendable: title"},
      {"target: tasks/a.md\nchanges:\n  owner: {from: a, to: b}\n", "field not amendable: owner"},
      {"target: tasks/a.md\nchanges:\n  due: 2026-03-09\n", "due: expected from/to map"},
      {"target: tasks/a.md\nchanges:\n  due: {to: 2026-03-09}\n",
       "due: from/to must both be present and non-null"},
      {"target: tasks/a.md\nchanges:\n  due: {from: null, to: 2026-03-09}\n",
       "due: from/to must both be present and non-null"},
      {"target: tasks/a.md\nchanges:\n  due: {from: [2026-03-08], to: 2026-03-09}\n",
       "due: from must be a scalar"},
      {"target: tasks/a.md\nchanges:\n  due: {from: 2026-03-08, to: \"a\\nb\"}\n",
       "due: to must be a single line"},
      {"target: tasks/a.md\nchanges:\n  status: {from: active, to: Done}\n",
       "status: to must be one of active, done, archived"},
      {"target: tasks/a.md\nchanges:\n  due: {from: 2026-03-08, to: next week}\n",
       "due: to is not a date the engine can read"},
      {"target: tasks/a.md\nchanges:\n  due: {from: 2026-03-08, to: true}\n",
       "due: to must not be a yes/no value"},
      {"target: tasks/a.md\nchanges:\n  importance: {from: 2, to: 2.5}\n",
       "importance: to is not a whole number"},
      {"target: tasks/a.md\nchanges:\n  effort_hours: {from: 1, to: lots}\n",
       "effort_hours: to is not a number"},
      {"target: tasks/a.md\nchanges:\n  domain: {from: a, to: '[b'}\n",
       "domain: to would corrupt frontmatter"},
      // The reader refuses a key given twice before the line count would.
      {"target: tasks/two-due.md\n" + due, "target note has malformed YAML frontmatter"},
      {"target: tasks/broken.md\n" + due, "target note has malformed YAML frontmatter"},
      {"target: tasks/latin1.md\n" + due, "target note has malformed YAML frontmatter"},
      {"target: tasks/open.md\n" + due, "target note frontmatter has no closing delimiter"},
      {"target: tasks/a.md\nappend: ['2024-03-05']\n", "append entries must be strings"},
      {"target: tasks/a.md\nappend: [7]\n", "append entries must be strings"},
      {"target: tasks/a.md\nappend: [fine, \"two\\nlines\"]\n",
       "append line must be a single line"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal(apply(c.card)), c.message) << c.card;
  }
  // This covers the card whose first append line, `fine`, is acceptable and whose second is not:
  // the first was not written either.
  EXPECT_EQ(record_count(), 0u);

  // A mail card may report a due where the task had none; a title change is a blackboard card's.
  put("tasks/no-due.md", "---\ntitle: t\n---\n");
  EXPECT_TRUE(std::holds_alternative<AmendApplied>(
      apply("target: tasks/no-due.md\ncreated_by: mail\n"
            "changes:\n  due: {from: null, to: 2026-03-09}\n")));
  // Replaces the note put earlier, which had no title: without `title: x` the title change would
  // be stale.
  put("courses/c.md", "---\ndomain: school\ntitle: x\n---\n");
  // The target climbs out of tasks/ but ends up in courses/, so it is accepted, while
  // tasks/../other/x.md above was not.
  const AmendOutcome titled = apply(
      "target: tasks/../courses/c.md\ncreated_by: blackboard\n"
      "changes:\n  domain: {from: school, to: work}\n  title: {from: x, to: 'Say \"hi\"'}\n");
  EXPECT_TRUE(std::holds_alternative<AmendApplied>(titled)) << refusal(titled);
  // The quotes inside the title are escaped within its double quotes, while the domain is written
  // bare.
  EXPECT_EQ(get("courses/c.md"), "---\r\ndomain: work\r\ntitle: \"Say \\\"hi\\\"\"\r\n---\r\n");
}

// A card that can never apply is refused for good by its kind, whatever its message says; a
// stale one or one with a field that may not be amended goes back to the student.
TEST_F(ApplyAmendment, FinalRefusalsAreTheOnesThatCanNeverPass) {
  put("tasks/essay-2.md", kEssay);
  // `a` and `b` are no dates, yet the messages concern the target or the field: those cards are
  // refused before any value is looked at.
  const struct {
    std::string_view card;
    std::string_view message;
    RefusalKind kind;
  } cases[] = {
      {"created_by: x\nchanges:\n  due: {from: a, to: b}\n", "missing target", RefusalKind::Final},
      {"target: ../x.md\nchanges:\n  due: {from: a, to: b}\n",
       "target outside tasks/courses: ../x.md", RefusalKind::Final},
      {"target: tasks/gone.md\nchanges:\n  due: {from: a, to: b}\n",
       "target does not exist: tasks/gone.md", RefusalKind::Final},
      {"target: tasks/essay-2.md\n", "nothing to apply", RefusalKind::Final},
      {"target: tasks/essay-2.md\nchanges: [due]\n", kAmendChangesError, RefusalKind::Final},
      {"target: tasks/essay-2.md\nchanges:\n  due: {from: 2026-03-01, to: 2026-03-09}\n",
       "stale amendment: due is 2026-03-05, expected 2026-03-01", RefusalKind::Contents},
      {"target: tasks/essay-2.md\nchanges:\n  id: {from: a, to: b}\n", "field not amendable: id",
       RefusalKind::Contents},
      // A field named like a final message is not one.
      {"target: tasks/essay-2.md\nchanges:\n  nothing to apply: {from: a, to: b}\n",
       "field not amendable: nothing to apply", RefusalKind::Contents},
  };
  for (const auto& c : cases) {
    const AmendOutcome outcome = apply(c.card);
    const auto* refused = std::get_if<AmendRefused>(&outcome);
    // Has to be an ASSERT, because the lines below dereference the pointer.
    ASSERT_NE(refused, nullptr) << c.card << refusal(outcome);
    EXPECT_EQ(refused->message, c.message) << c.card;
    // The kind is compared apart from the message, so a change of kind shows even when the wording
    // stays the same.
    EXPECT_EQ(refused->kind, c.kind) << c.card;
  }
}

// A sync card holds another desktop's write as it stands, and the student's approval is the
// later write: it lands over a value written here since, from or to a field one desktop never had,
// and with a value the student wrote there in any form the writer took. What would corrupt the
// note is still refused, and so is a note archived meanwhile, as for every other filer.
TEST_F(ApplyAmendment, AnApprovedSyncCardLandsOnItsNoteAsItStands) {
  // From any other filer the second row would be stale, since the note has 2026-03-09 and the card
  // expects 2026-03-05. The row with `open` passes only because a sync card's values are not held
  // to the status list.
  const struct {
    std::string_view target;
    std::string_view note_due;  // the note's due line, empty for none
    // One entry of the card's `changes` map, set into the card text with its indent.
    std::string_view change;
    std::string_view landed;  // the line the note ends with, or the refusal
  } cases[] = {
      {"archive/essay-2.md", "due: 2026-03-05\n", "due: {from: 2026-03-05, to: 2026-03-08}",
       "target outside tasks/courses: archive/essay-2.md"},
      {"tasks/essay-2.md", "due: 2026-03-09\n", "due: {from: 2026-03-05, to: 2026-03-08}",
       "due: 2026-03-08"},
      {"tasks/essay-2.md", "", "due: {from: null, to: 2026-03-08}", "due: 2026-03-08"},
      {"tasks/essay-2.md", "due: 2026-03-05\n", "due: {from: 2026-03-05, to: null}", "due: null"},
      {"tasks/essay-2.md", "", "status: {from: active, to: open}", "status: \"open\""},
      {"tasks/essay-2.md", "", "due: {from: null}", "due: from/to must both be present"},
      {"tasks/essay-2.md", "", "title: {from: a, to: b}", "field not amendable: title"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    // Both folders are emptied each time because the rows reuse one note name, and a note left
    // over from an earlier row could decide a later one.
    fs::remove_all(vault() / "tasks");
    fs::remove_all(vault() / "archive");
    // Only the due line varies. Every note is active, which is the `from` of the status row.
    put(c.target, fmt::format("---\ntitle: Essay 2\n{}status: active\nid: task_00000000e2\n---\n",
                              c.note_due));
    const AmendOutcome outcome = apply(fmt::format(
        "target: {}\ncreated_by: agent:brisol.sync\nchanges:\n  {}\n", c.target, c.change));
    if (std::holds_alternative<AmendApplied>(outcome)) {
      // Looks for the value together with its line end, so a due that went on with a time of day
      // would not pass as the bare date.
      EXPECT_NE(get(c.target).find(std::string(c.landed) + "\r\n"), std::string::npos)
          << get(c.target);
    } else {
      // The same column holds the refusal here, so a card that lands when it should be refused
      // fails as well: its note does not contain that message.
      EXPECT_EQ(refusal(outcome), c.landed);
    }
  }
  // Another filer's card is refused there alike.
  EXPECT_EQ(refusal(apply("target: archive/essay-2.md\ncreated_by: mail-agent\nchanges:\n"
                          "  due: {from: 2026-03-05, to: 2026-03-08}\n")),
            "target outside tasks/courses: archive/essay-2.md");
}

// Inherits the notes, the journal and the approvals context, so both kinds of card are tested
// against the same set-up.
class ApplyDueAmendment : public ApplyAmendment {
 protected:
  // The student makes the change and agent:approvals restores the status, which lets a test tell
  // from the actor which context a record was written under.
  AmendOutcome apply_due(std::string_view card_yaml) {
    return apply_due_amend_card(vault(), card_of(card_yaml), student(), approvals(), journal_);
  }
};

TEST_F(ApplyDueAmendment, BringsAPastTaskBackFromTheArchive) {
  // Takes the name the archived note would return to, so the move has to pick tasks/essay-2-2.md.
  put("tasks/essay-2.md", "---\ntitle: another essay 2\n---\n");
  put("archive/essay-2.md",
      "---\ntitle: Essay 2\ndue: 2026-03-01\nstatus: archived\narchived_reason: imported-past\n"
      "id: task_00000000a1\n---\nbody\n");
  const AmendOutcome outcome = apply_due(
      "target: archive/essay-2.md\ncreated_by: mail\n"
      "changes:\n  due: {from: 2026-03-01, to: 2026-03-10}\n");
  ASSERT_TRUE(std::holds_alternative<AmendApplied>(outcome)) << refusal(outcome);
  EXPECT_FALSE(fs::exists(at("archive/essay-2.md")));
  // The due takes the card's new date, and the status and the reason are reset with it, while
  // title, id and body come back as they were.
  EXPECT_EQ(get("tasks/essay-2-2.md"),
            "---\r\ntitle: Essay 2\r\ndue: 2026-03-10\r\nstatus: \"active\"\r\n"
            "archived_reason: null\r\nid: task_00000000a1\r\n---\r\nbody\r\n");
  const auto recs = records();
  // The move, the due, the status and the reason, in that order: the note is moved before any of
  // its fields is written.
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[0]["op"], "move");
  EXPECT_EQ(recs[0]["actor"], "student");
  EXPECT_EQ(recs[1]["field"], "due");
  EXPECT_EQ(recs[1]["actor"], "student");
  EXPECT_EQ(recs[2]["field"], "status");
  EXPECT_EQ(recs[2]["actor"], "agent:approvals");
  EXPECT_EQ(recs[3]["field"], "archived_reason");
}

// Takes one note through a due that equals `to`, one that equals neither end, and one that equals
// `from`.
TEST_F(ApplyDueAmendment, StaleOnlyWhenTheDueIsNeitherEnd) {
  put("tasks/a.md", "---\ndue: 2026-03-10\nstatus: active\n---\n");
  // Ends just before the map, so each step below adds only its own `from` and `to`.
  const std::string card = "target: tasks/a.md\ncreated_by: mail\nchanges:\n  due: ";
  EXPECT_TRUE(std::holds_alternative<AmendApplied>(
      apply_due(card + "{from: 2026-03-01, to: 2026-03-10}\n")));
  // The due already equals `to`, and the status is active, so there is nothing to restore and no
  // record is made.
  EXPECT_EQ(record_count(), 0u);
  EXPECT_EQ(refusal(apply_due(card + "{from: 2026-03-01, to: 2026-03-12}\n")),
            "stale amendment: due is 2026-03-10, expected 2026-03-01");
  // The checks allow a mail card a null `from`, but this note has a due, so the card is stale and
  // the missing date is shown as None.
  EXPECT_EQ(refusal(apply_due(card + "{from: null, to: 2026-03-12}\n")),
            "stale amendment: due is 2026-03-10, expected None");
  EXPECT_TRUE(std::holds_alternative<AmendApplied>(
      apply_due(card + "{from: 2026-03-10, to: 2026-03-12}\n")));
  // The status keeps its bare spelling, which shows that a note that was not archived gets no
  // restored fields.
  EXPECT_EQ(get("tasks/a.md"), "---\r\ndue: 2026-03-12\r\nstatus: active\r\n---\r\n");
}

TEST_F(ApplyDueAmendment, ArchivedTargetWithABlockJudgmentStaysWhereItIs) {
  // Archived as past like the note that does come back, so the judgment spread over two lines is
  // the one obstacle.
  put("archive/e.md",
      "---\ndue: 2026-03-01\nstatus: archived\narchived_reason: imported-past\n"
      "judgment:\n  actor: agent:x\n---\n");
  EXPECT_EQ(refusal(apply_due("target: archive/e.md\ncreated_by: mail\n"
                              "changes:\n  due: {from: 2026-03-01, to: 2026-03-10}\n")),
            "judgment block is not a single-line flow mapping; engine.write only writes "
            "single-line flow mappings");
  EXPECT_TRUE(fs::exists(at("archive/e.md")));
  // No record means that not even the move was made before the refusal.
  EXPECT_EQ(record_count(), 0u);
}

TEST_F(ApplyDueAmendment, ArchiveContainmentIsTestedOnTheRealPath) {
  // Lies in the vault's root with the fields of a task archived as past, so only its place keeps
  // it from being brought back.
  put("x.md", "---\ndue: 2026-03-01\nstatus: archived\narchived_reason: imported-past\n---\n");
  // Makes archive/ a real folder, so that the paths below lead through something that exists.
  fs::create_directories(at("archive"));
  // The path begins with archive/ but leads to x.md in the root, so comparing the leading text
  // would give the wrong answer.
  EXPECT_FALSE(path_in_archive(vault(), at("archive/../x.md")));
  // Here the way back stops at archive/x.md, which is inside, although neither that note nor the
  // folder sub exists.
  EXPECT_TRUE(path_in_archive(vault(), at("archive/sub/../x.md")));
  const YamlValue escape = YamlValue::string("archive/../x.md");
  EXPECT_FALSE(resolve_archive_target(vault(), &escape).has_value());
  // The same path on a whole card: it comes from mail, whose cards may reach into archive/, and is
  // still refused as outside.
  EXPECT_EQ(refusal(apply_due("target: archive/../x.md\ncreated_by: mail\n"
                              "changes:\n  due: {from: 2026-03-01, to: 2026-03-10}\n")),
            "target outside tasks/courses: archive/../x.md");
}

}  // namespace
}  // namespace brisol::approvals
