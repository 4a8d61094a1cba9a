/*
 * Plans small batches built in memory against built note indexes and checks which write, proposal,
 * notice or skip a claim ends in. The builders below fill a message, claim or note with defaults
 * that match one another, so a test changes just the part it is about. `run` hands them to the
 * planner with a fixed day, and `only_op` and `skip_of` open the resulting actions. Tests that
 * also ask for the final index check what the planned writes did to it. The last test leaves the
 * planner aside and checks the text helpers for senders, dates and evidence.
 */
#include "mail/mail_reconcile.hpp"

#include <gtest/gtest.h>

#include "mail/mail_claim_texts.hpp"
#include "text/literals.hpp"

namespace brisol::mail {
namespace {

using namespace std::chrono;

// Due dates below are judged against this day: 2026-02-25 and 2026-03-03 lie before it, 2026-03-05
// and 2026-03-10 after it.
constexpr Date kReconcileToday = 2026y / March / 4d;

// Noon by default, which leaves room on both sides: a note stamped at 11 or 13 on the same day is
// older or newer than a mail sent at the default hour.
Instant at(sys_days day, int hour = 12) { return Instant(day) + hours(hour); }

// Leaves `message_date` unset, so date texts fall back to `when`. The order of `claims` matters: a
// claim's position is part of its id, so the second claim of "mail:a" is "mail:a:1".
MailMessage message(std::string uid, Instant when, MailPhase phase, bool aligned,
                    std::vector<Claim> claims) {
  MailMessage m;
  m.uid = std::move(uid);
  m.ordering_date = when;
  m.phase = phase;
  m.aligned = aligned;
  m.sender_name = "Prof X";
  m.sender_addr = "x@uni.edu";
  m.claims = std::move(claims);
  return m;
}

// Effort 2 and importance 3 lie inside the limits that drafts are clamped to, so they come through
// unchanged unless a test overrides them.
Claim new_item(std::string title, std::optional<std::string> due, ItemKind kind = ItemKind::Task,
               std::optional<std::string> course = "CHEM 101") {
  Claim c;
  c.kind = ClaimKind::NewItem;
  c.course = std::move(course);
  c.item = NewItem{std::move(title), std::move(due), kind, 2, 3};
  c.why = "new assignment";
  c.evidence = "Lab 3 is due March 10";
  return c;
}

// The default target and course are those of the note `task` builds, so the claim finds that note
// without a resolution. The template source matters for the imported task in FieldChanges.
Claim change(ChangeField field, std::optional<std::string> value, std::string target = "Lab 3") {
  Claim c;
  c.kind = ClaimKind::Change;
  c.course = "CHEM 101";
  c.target = std::move(target);
  c.field = field;
  c.value = std::move(value);
  c.source = ClaimSource::Template;
  c.why = "due changed";
  c.evidence = "moved";
  return c;
}

// A note made by mail, still active and without student edits: the state in which a backfill claim
// may change it directly. Tests spoil one of these properties at a time to reach the other
// outcomes.
MailNoteIndexEntry task(std::string path, std::optional<std::string> status = "active",
                        std::optional<std::string> due = "2026-03-10") {
  MailNoteIndexEntry e;
  // Must come before the next line, which moves `path` away.
  e.id = "t-" + path;
  e.path = std::move(path);
  e.folder = "tasks";
  e.title = "Lab 3";
  e.course = "CHEM 101";
  e.status = std::move(status);
  e.created_by = "mail";
  e.due = due ? JsonValue(*due) : JsonValue(nullptr);
  return e;
}

// The reference points into `action`, so the plan has to outlive it. That is why tests keep the
// plan in a named variable before looking inside.
const MailOp& only_op(const MailAction& action) {
  EXPECT_EQ(action.ops.size(), 1u);
  return action.ops.front();
}

// Gives nothing when the operation is not a skip, so comparing the result with a reason fails both
// for a write and for a skip with another reason.
std::optional<SkipReason> skip_of(const MailAction& action) {
  if (const auto* s = std::get_if<MailOp::Skip>(&only_op(action).op)) return s->reason;
  return std::nullopt;
}

// Fixes the day and the activity days for the planner tests, so that their outcomes differ only
// through the index, the messages and their claims.
MailPlan run(const std::vector<MailNoteIndexEntry>& index, const std::vector<MailMessage>& msgs,
             WorkingIndex* final_index = nullptr) {
  return reconcile_mail_claims(index, msgs, kReconcileToday, 5, final_index);
}

// The index passed in is empty throughout, so whatever the second claim matches can only come from
// what the first one planned.
TEST(MailReconcile, EmptyBatchAndTwoClaimsOfOneMessageAboutOneNewTask) {
  EXPECT_TRUE(run({}, {}).empty());

  // Backfill, aligned: the first creates, the second sees the planned task.
  const std::vector<MailMessage> direct = {
      message("mail:a", at(sys_days(2026y / March / 3d)), MailPhase::Backfill, true,
              {new_item("Lab 3", "2026-03-10"), new_item("Lab 3", "2026-03-10")})};
  const MailPlan plan = run({}, direct);
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<MailOp::Create>(only_op(plan[0]).op));
  // The second claim finds the planned task with the same due date, so there is nothing left to
  // write.
  EXPECT_EQ(skip_of(plan[1]), SkipReason::NoChange);

  // A different valid due on the second: an update of the planned task.
  const std::vector<MailMessage> moved = {
      message("mail:a", at(sys_days(2026y / March / 3d)), MailPhase::Backfill, true,
              {new_item("Lab 3", "2026-03-10"), new_item("Lab 3", "2026-03-12")})};
  const MailPlan moved_plan = run({}, moved);
  const auto* update = std::get_if<MailOp::Update>(&only_op(moved_plan[1]).op);
  ASSERT_NE(update, nullptr);
  // The task has no note on disk yet, so the update points at the claim that creates it: position
  // 0 of "mail:a".
  EXPECT_EQ(update->target, NoteRef(PlannedNote{ClaimId{"mail:a", 0}}));
  EXPECT_EQ(update->new_value, JsonValue("2026-03-12"));

  // Live: the first proposes, the second finds the pending card.
  const std::vector<MailMessage> live = {
      message("mail:a", at(sys_days(2026y / March / 3d)), MailPhase::Live, true,
              {new_item("Lab 3", "2026-03-10"), new_item("Lab 3", "2026-03-10")})};
  const MailPlan live_plan = run({}, live);
  EXPECT_TRUE(std::holds_alternative<MailOp::Propose>(only_op(live_plan[0]).op));
  // A live claim plans only a card, not a task. The second claim therefore meets a pending
  // proposal and is a duplicate, where the backfill case above reported no change.
  EXPECT_EQ(skip_of(live_plan[1]), SkipReason::Duplicate);
}

// Shows how phase, alignment, kind and due date decide together. A past due date alone does not
// stop an item: backfill creates it marked as past, a live task is still proposed, and only the
// live event is skipped.
TEST(MailReconcile, NewItemsByPhaseKindAndDue) {
  const Instant sent = at(sys_days(2026y / March / 3d));
  struct Case {
    std::string name;
    MailPhase phase;
    bool aligned;
    ItemKind kind;
    std::optional<std::string> due;
    // The position of the alternative inside the operation variant. Reordering the variant's
    // alternatives changes these numbers here and in FieldChanges.
    std::size_t op_index;  // Create 0, Propose 2, Skip 6
    bool past;
  };
  const Case cases[] = {
      {"backfill task due last week", MailPhase::Backfill, true, ItemKind::Task, "2026-02-25", 0,
       true},
      {"live task due last week", MailPhase::Live, true, ItemKind::Task, "2026-02-25", 2, false},
      {"backfill unaligned task", MailPhase::Backfill, false, ItemKind::Task, "2026-03-10", 2,
       false},
      {"live event due yesterday", MailPhase::Live, true, ItemKind::Event, "2026-03-03", 6, false},
      {"backfill event due yesterday", MailPhase::Backfill, true, ItemKind::Event, "2026-03-03", 0,
       true},
      {"live event tomorrow", MailPhase::Live, false, ItemKind::Event, "2026-03-05", 2, false},
      {"backfill exam without due", MailPhase::Backfill, true, ItemKind::Exam, std::nullopt, 0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MailPlan plan =
        run({}, {message("mail:a", sent, c.phase, c.aligned, {new_item("Lab 3", c.due, c.kind)})});
    ASSERT_EQ(plan.size(), 1u);
    const MailOp& op = only_op(plan[0]);
    // A mismatch ends the whole test, so later rows do not run; the trace above names the row that
    // failed.
    ASSERT_EQ(op.op.index(), c.op_index);
    if (const auto* create = std::get_if<MailOp::Create>(&op.op)) {
      EXPECT_EQ(create->item.past, c.past);
      // The date stamp goes with the due date: the exam without a due date is created without one.
      EXPECT_EQ(create->item.due_as_of.has_value(), c.due.has_value());
    }
    if (const auto* propose = std::get_if<MailOp::Propose>(&op.op)) {
      // A proposal is not marked as past even when its date is, as with the live task due on
      // 2026-02-25.
      EXPECT_FALSE(propose->item.past);
    }
    if (c.op_index == 6) {
      EXPECT_EQ(skip_of(plan[0]), SkipReason::Past);
    }
  }
}

// Out-of-range numbers are pulled to the nearest limit and the claim is kept: effort 500 becomes
// 40 and -1 becomes 0.25, importance -3 becomes 1 and 99 becomes 5.
TEST(MailReconcile, DraftsClampEffortAndImportance) {
  Claim huge = new_item("Lab 3", "2026-03-10");
  huge.item->effort_hours = 500;
  huge.item->importance = -3;
  // Needs a title of its own. With "Lab 3" again it would match the task planned by the first
  // claim and create nothing.
  Claim tiny = new_item("Lab 4", "2026-03-10");
  tiny.item->effort_hours = -1;
  tiny.item->importance = 99;
  const MailPlan plan = run({}, {message("mail:a", at(sys_days(2026y / March / 3d)),
                                         MailPhase::Backfill, true, {huge, tiny})});
  const auto& first = std::get<MailOp::Create>(only_op(plan[0]).op).item;
  const auto& second = std::get<MailOp::Create>(only_op(plan[1]).op).item;
  EXPECT_EQ(first.effort_hours, 40.0);
  EXPECT_EQ(first.importance, 1);
  EXPECT_EQ(second.effort_hours, 0.25);
  EXPECT_EQ(second.importance, 5);
}

// One note and one change claim per row, with the message sent at noon on 2026-03-03. The rows
// show what turns a direct update into an amend card or a skip: a field the student set, the live
// phase, a newer stamp on the note, another creator, or a status that does not allow it.
TEST(MailReconcile, FieldChanges) {
  const Instant sent = at(sys_days(2026y / March / 3d));
  MailNoteIndexEntry edited = task("tasks/lab-3.md");
  // Marks the due date as the student's own, so even a backfill claim from an aligned message may
  // only propose the new date.
  edited.human_fields = {"due"};
  MailNoteIndexEntry done = task("tasks/lab-3.md", "done");
  MailNoteIndexEntry no_status = task("tasks/lab-3.md", std::nullopt);
  MailNoteIndexEntry newer = task("tasks/lab-3.md");
  // One hour after the claim's message, so the note already holds newer news and the claim is
  // superseded. The stamp at 11 further down is one hour before it and lets the update through.
  newer.mail_asof["due"] = at(sys_days(2026y / March / 3d), 13);
  MailNoteIndexEntry older = task("tasks/lab-3.md");
  older.mail_asof["due"] = at(sys_days(2026y / March / 3d), 11);
  MailNoteIndexEntry imported = task("tasks/lab-3.md");
  // Any creator other than "mail" would do for a note that mail did not make; the template
  // backfill claim is then superseded instead of updating it.
  imported.created_by = "zybooks";
  // In archive/ but still active: no date is read for a cancelled claim.
  MailNoteIndexEntry archived_active = task("archive/lab-3.md");
  archived_active.folder = "archive";

  struct Case {
    std::string name;
    MailNoteIndexEntry note;
    Claim claim;
    MailPhase phase;
    std::size_t op_index;  // Update 1, Amend 3, Skip 6
    // Set for the rows that end in a skip and empty for the others.
    std::optional<SkipReason> reason;
  };
  const Case cases[] = {
      {"backfill due move on a mail task", task("tasks/lab-3.md"),
       change(ChangeField::Due, "2026-03-12"), MailPhase::Backfill, 1, std::nullopt},
      {"due the student set", edited, change(ChangeField::Due, "2026-03-12"), MailPhase::Backfill,
       3, std::nullopt},
      {"live due move", task("tasks/lab-3.md"), change(ChangeField::Due, "2026-03-12"),
       MailPhase::Live, 3, std::nullopt},
      {"equal due", task("tasks/lab-3.md"), change(ChangeField::Due, "2026-03-10"),
       MailPhase::Backfill, 6, SkipReason::NoChange},
      {"due without value", task("tasks/lab-3.md"), change(ChangeField::Due, std::nullopt),
       MailPhase::Backfill, 6, SkipReason::NoChange},
      {"older than the note's mail_asof", newer, change(ChangeField::Due, "2026-03-12"),
       MailPhase::Backfill, 6, SkipReason::Superseded},
      {"newer than the note's mail_asof", older, change(ChangeField::Due, "2026-03-12"),
       MailPhase::Backfill, 1, std::nullopt},
      {"template backfill on an imported task", imported, change(ChangeField::Due, "2026-03-12"),
       MailPhase::Backfill, 6, SkipReason::Superseded},
      {"cancelled on a done task", done, change(ChangeField::Cancelled, "true"), MailPhase::Live, 6,
       SkipReason::NoChange},
      {"cancelled on an active task", task("tasks/lab-3.md"),
       change(ChangeField::Cancelled, "true"), MailPhase::Live, 3, std::nullopt},
      {"cancelled on a task without status", no_status, change(ChangeField::Cancelled, "true"),
       MailPhase::Live, 6, SkipReason::NotAmendable},
      {"cancelled on an archived note, from a direct message", archived_active,
       change(ChangeField::Cancelled, "true"), MailPhase::Backfill, 6, SkipReason::NotAmendable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MailPlan plan = run({c.note}, {message("mail:a", sent, c.phase, true, {c.claim})});
    ASSERT_EQ(plan.size(), 1u);
    const MailOp& op = only_op(plan[0]);
    ASSERT_EQ(op.op.index(), c.op_index);
    if (c.reason) {
      EXPECT_EQ(skip_of(plan[0]), c.reason);
    }
    if (const auto* amend = std::get_if<MailOp::Amend>(&op.op)) {
      ASSERT_EQ(amend->changes.size(), 1u);
      if (c.claim.field == ChangeField::Cancelled) {
        // A cancellation is proposed as a change of status from active to archived, not as a
        // change to a field called cancelled.
        EXPECT_EQ(amend->changes[0].field, "status");
        EXPECT_EQ(amend->changes[0].from, JsonValue("active"));
        EXPECT_EQ(amend->changes[0].to, JsonValue("archived"));
      } else {
        EXPECT_EQ(amend->changes[0].to, JsonValue("2026-03-12"));
      }
    }
    if (const auto* update = std::get_if<MailOp::Update>(&op.op)) {
      // The update carries the instant of the message, not the day of the run, which is what later
      // claims can be compared with.
      EXPECT_EQ(update->as_of, sent);
      EXPECT_EQ(update->evidence, "2026-03-03 · Prof X <x@uni.edu>: due changed — \"moved\"");
    }
    // A due claim with a value is recorded even when the claim is skipped, as in the rows with an
    // equal or an older date. A due claim without a value and a cancellation record none.
    EXPECT_EQ(plan[0].due_claim.has_value(),
              c.claim.field == ChangeField::Due && c.claim.value.has_value());
  }
}

// Six claims of one live message, in an order the checks below rely on: two course notices, three
// rejections and one change that matches nothing.
TEST(MailReconcile, NoticesAndRejections) {
  const Instant sent = at(sys_days(2026y / March / 3d));
  Claim office;
  office.kind = ClaimKind::CourseInfo;
  office.course = "CS 101";
  office.topic = CourseInfoTopic::OfficeHours;
  Claim office_no_course = office;
  // Blank text counts as no course. The notice then loses its course prefix, and its close key
  // falls back to the claim's own id, "mail:a:1".
  office_no_course.course = "  ";
  Claim receipt_model;
  receipt_model.kind = ClaimKind::Receipt;
  receipt_model.source = ClaimSource::Model;
  receipt_model.target = "Lab 3";
  Claim separator = new_item("Lab 3", "2026-03-10");
  // The evidence is a mail separator and not a sentence about the item, which is enough to reject
  // an otherwise valid claim.
  separator.evidence = "--- Forwarded message ---";
  // A due date has to be written like 2026-03-10; a month name is rejected, not interpreted.
  Claim bad_due = new_item("Lab 3", "March 10");
  Claim unmatched = change(ChangeField::Due, "2026-03-12", "Nothing like it");
  // Without a course the claim does not wait for an answer and becomes an unmatched notice at
  // once; the last case of this test keeps the course and waits.
  unmatched.course = std::nullopt;

  const MailPlan plan =
      run({task("tasks/lab-3.md")},
          {message("mail:a", sent, MailPhase::Live, true,
                   {office, office_no_course, receipt_model, separator, bad_due, unmatched})});
  ASSERT_EQ(plan.size(), 6u);
  const auto& with_course = std::get<MailOp::Notice>(only_op(plan[0]).op);
  EXPECT_EQ(with_course.title, "CS 101: office hours");
  // Built from course and topic without the message uid, so another mail about the same course and
  // topic leads to the same key.
  EXPECT_EQ(with_course.close_key, "mail:CS 101:office_hours");
  EXPECT_FALSE(with_course.unmatched);
  const auto& without = std::get<MailOp::Notice>(only_op(plan[1]).op);
  EXPECT_EQ(without.title, "Office hours");
  EXPECT_EQ(without.close_key, "mail:a:1");
  for (std::size_t i : {2u, 3u, 4u}) {
    EXPECT_EQ(skip_of(plan[i]), SkipReason::Rejected) << i;
    // The separator claim has a readable due date, yet a rejected claim leaves no due claim
    // behind.
    EXPECT_FALSE(plan[i].due_claim);
  }
  const auto& notice = std::get<MailOp::Notice>(only_op(plan[5]).op);
  EXPECT_EQ(notice.title, "Brisol could not match this to an item");
  EXPECT_EQ(notice.close_key, "mail:a:5");
  EXPECT_TRUE(notice.unmatched);
  EXPECT_TRUE(plan[5].unmatched);

  // With a course the unmatched change waits for the service's answer.
  Claim waiting = change(ChangeField::Due, "2026-03-12", "Nothing like it");
  const MailPlan waiting_plan =
      run({task("tasks/lab-3.md")}, {message("mail:b", sent, MailPhase::Live, true, {waiting})});
  EXPECT_EQ(skip_of(waiting_plan[0]), SkipReason::AwaitingResolution);
}

TEST(MailReconcile, ClaimsRunInMailOrderAndPlansAreRepeatable) {
  // The later mail is listed first; the earlier one's due is applied first, then overridden.
  const std::vector<MailMessage> msgs = {
      message("mail:late", at(sys_days(2026y / March / 2d)), MailPhase::Backfill, true,
              {change(ChangeField::Due, "2026-03-14")}),
      message("mail:early", at(sys_days(2026y / March / 1d)), MailPhase::Backfill, true,
              {change(ChangeField::Due, "2026-03-12")}),
  };
  WorkingIndex after;
  const MailPlan plan = run({task("tasks/lab-3.md")}, msgs, &after);
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0].claim_id.uid, "mail:early");
  EXPECT_EQ(plan[1].claim_id.uid, "mail:late");
  // The working index carries the update from 2026-03-12 on to 2026-03-14. Run in the order
  // listed, the claims would have ended on the earlier mail's date.
  EXPECT_EQ(after[0].due, JsonValue("2026-03-14"));

  const MailPlan again = run({task("tasks/lab-3.md")}, msgs);
  ASSERT_EQ(again.size(), plan.size());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    EXPECT_EQ(again[i].claim_id, plan[i].claim_id);
    // Compares claim ids and kinds of operation, not the full contents of the two plans.
    EXPECT_EQ(again[i].ops[0].op.index(), plan[i].ops[0].op.index());
  }
}

// Claims with the same instant cannot be ranked by age, so competing dates for one task become one
// amend card that names the chosen date and lists the other. The cases then vary the current due
// date, agreement, repeats, an applied claim and a note that cannot be amended.
TEST(MailReconcile, SameInstantConflicts) {
  const Instant same = at(sys_days(2026y / March / 3d));
  const std::vector<MailMessage> two_dates = {
      message("mail:b", same, MailPhase::Live, true, {change(ChangeField::Due, "2026-03-14")}),
      message("mail:a", same, MailPhase::Live, true, {change(ChangeField::Due, "2026-03-12")}),
  };
  WorkingIndex after;
  const MailPlan plan = run({task("tasks/lab-3.md")}, two_dates, &after);
  ASSERT_EQ(plan.size(), 2u);
  // At equal instants "mail:a" comes before "mail:b", although it was listed second.
  EXPECT_EQ(plan[0].claim_id.uid, "mail:a");
  EXPECT_EQ(skip_of(plan[0]), SkipReason::Superseded);
  const auto& amend = std::get<MailOp::Amend>(only_op(plan[1]).op);
  EXPECT_EQ(amend.claim_id.uid, "mail:b");
  EXPECT_EQ(amend.changes[0].from, JsonValue("2026-03-10"));
  EXPECT_EQ(amend.changes[0].to, JsonValue("2026-03-14"));
  ASSERT_EQ(amend.also_claimed.size(), 1u);
  EXPECT_EQ(amend.also_claimed[0].claim_id.uid, "mail:a");
  EXPECT_EQ(amend.also_claimed[0].value, JsonValue("2026-03-12"));
  EXPECT_EQ(amend.also_claimed[0].sender_addr, "x@uni.edu");
  ASSERT_EQ(after.size(), 2u);  // the task and the planned amend card
  // The change is only proposed, so the task keeps its old due date in the working index and the
  // card appears beside it.
  EXPECT_EQ(after[0].due, JsonValue("2026-03-10"));
  EXPECT_EQ(after[1].folder, "approvals");

  // The later claim names the current due: the earlier one is chosen.
  const std::vector<MailMessage> one_current = {
      message("mail:a", same, MailPhase::Live, true, {change(ChangeField::Due, "2026-03-12")}),
      message("mail:b", same, MailPhase::Live, true, {change(ChangeField::Due, "2026-03-10")}),
  };
  const MailPlan current_plan = run({task("tasks/lab-3.md")}, one_current);
  // A date that equals the current one would change nothing, so 2026-03-12 is chosen over
  // 2026-03-10 although its claim comes first.
  EXPECT_EQ(std::get<MailOp::Amend>(only_op(current_plan[0]).op).changes[0].to,
            JsonValue("2026-03-12"));
  EXPECT_EQ(skip_of(current_plan[1]), SkipReason::Superseded);

  // One date: no conflict, the second sees the first's planned card.
  const std::vector<MailMessage> agree = {
      message("mail:a", same, MailPhase::Live, true, {change(ChangeField::Due, "2026-03-12")}),
      message("mail:b", same, MailPhase::Live, true, {change(ChangeField::Due, "2026-03-12")}),
  };
  const MailPlan agree_plan = run({task("tasks/lab-3.md")}, agree);
  EXPECT_TRUE(std::holds_alternative<MailOp::Amend>(only_op(agree_plan[0]).op));

  // A repeated message: its claim counts once, the repeat is a duplicate.
  std::vector<MailMessage> repeated = two_dates;
  // The plan has one action per claim, so the order is now "mail:a", its repeat, then "mail:b".
  // The repeat must not appear a second time in `also_claimed`.
  repeated.push_back(two_dates[1]);
  const MailPlan repeat_plan = run({task("tasks/lab-3.md")}, repeated);
  ASSERT_EQ(repeat_plan.size(), 3u);
  EXPECT_EQ(skip_of(repeat_plan[0]), SkipReason::Superseded);
  EXPECT_EQ(skip_of(repeat_plan[1]), SkipReason::Duplicate);
  const auto& repeat_amend = std::get<MailOp::Amend>(only_op(repeat_plan[2]).op);
  EXPECT_EQ(repeat_amend.also_claimed.size(), 1u);

  // An already-applied claim in the conflict: nothing is written.
  // (an amend card it filed in an earlier slot).
  MailNoteIndexEntry applied = task("approvals/amend-lab-3-due.md", "pending");
  applied.folder = "approvals";
  applied.kind = "amend";
  applied.title = "Email changed due for Lab 3";
  // The key of the first claim of "mail:a"; it ties the card to that claim and marks the claim as
  // already handled.
  applied.source_uid = "mail:a:0";
  const MailPlan applied_plan = run({task("tasks/lab-3.md"), applied}, two_dates);
  for (const MailAction& action : applied_plan) {
    EXPECT_TRUE(skip_of(action).has_value()) << action.claim_id.key();
  }
  EXPECT_EQ(skip_of(applied_plan[1]), SkipReason::Superseded);

  // An archived task that was not imported past cannot be amended.
  MailNoteIndexEntry archived = task("archive/lab-3.md", "archived");
  archived.folder = "archive";
  archived.archived_reason = "done";
  std::vector<MailMessage> on_archived = two_dates;
  // Names the note by its id, so the claims reach the archived note without having to match it by
  // title.
  for (MailMessage& m : on_archived) m.claims[0].resolution = Resolution{archived.id};
  const MailPlan archived_plan = run({archived}, on_archived);
  EXPECT_EQ(skip_of(archived_plan[0]), SkipReason::Superseded);
  // The conflict is settled first and the winner is judged afterwards: "mail:a" has already lost
  // when "mail:b" is refused.
  EXPECT_EQ(skip_of(archived_plan[1]), SkipReason::NotAmendable);
}

TEST(MailClaimTexts, SenderDateAndEvidence) {
  EXPECT_EQ(format_sender("  Ada  ", "ada.example"), "Ada <ada.example>");
  EXPECT_EQ(format_sender("   ", "ada.example"), "ada.example");
  EXPECT_EQ(format_sender(std::nullopt, "ada.example"), "ada.example");
  // The literal is split because a hex escape takes in as many hex digits as follow: "\x01da" in
  // one piece would read the letters d and a as part of the number.
  EXPECT_EQ(format_sender("A\x01"
                          "da\x7f",
                          "a\x02@b"),
            "Ada <a@b>");

  MailMessage m = message("mail:a", sys_days(2025y / September / 4d) + hours(3) + minutes(30),
                          MailPhase::Live, true, {});
  // The day is taken in UTC, where the instant is 03:30 on 4 September, although it is still the
  // evening of the 3rd four hours west.
  EXPECT_EQ(mail_date_text(m), "2025-09-04");  // 2025-09-03T23:30-04:00
  m.message_date = sys_days(2025y / September / 1d);
  // The message's own date wins over the ordering date once it is set.
  EXPECT_EQ(mail_date_text(m), "2025-09-01");
  Claim c = new_item("Lab 3", "2026-03-10");
  EXPECT_EQ(mail_evidence_line(m, c),
            "2025-09-01 · Prof X <x@uni.edu>: new assignment — \"Lab 3 is due March 10\"");

  EXPECT_EQ(mail_instant_text(sys_days(2026y / March / 3d) + hours(9)), "2026-03-03T09:00:00Z");
  // Zeros at the end of the fraction are dropped, so 250 milliseconds give ".25", and a whole
  // second, as above, gives no fraction.
  EXPECT_EQ(mail_instant_text(sys_days(2026y / March / 3d) + milliseconds(250)),
            "2026-03-03T00:00:00.25Z");
}

}  // namespace
}  // namespace brisol::mail
