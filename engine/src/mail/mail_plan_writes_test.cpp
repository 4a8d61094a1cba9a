/*
 * Exercises the projection of planned ops into a working index and the lookups that read it back.
 * Each test starts from an empty index or a few task entries, applies ops one after another and
 * compares the resulting entries field by field. Some tests also run the claim matcher on the
 * result, to show that a later claim sees what an earlier one planned.
 */
#include "mail/mail_plan_writes.hpp"

#include <gtest/gtest.h>

#include "mail/mail_claim_match.hpp"

namespace brisol::mail {
namespace {

using namespace std::chrono;

// With this day as today, a count of 1 gives cards snoozed until 16 September, and the counts 3
// and 5 used below give pending ones.
const Date kPlanToday = 2025y / September / 15;
const Instant kAsOf = sys_days(2025y / September / 3) + 14h;

// Builds an active task due 2025-09-20. The path must start with the six characters of "tasks/",
// which substr drops: "tasks/lab.md" gives the id "task_lab.md". The id is taken before path is
// moved from.
MailNoteIndexEntry task(std::string path, std::string title, std::string course) {
  MailNoteIndexEntry entry;
  entry.id = "task_" + path.substr(6, 10);
  entry.path = std::move(path);
  entry.folder = "tasks";
  entry.title = std::move(title);
  entry.course = std::move(course);
  entry.status = "active";
  entry.due = "2025-09-20";
  return entry;
}

// The as-of instant is set only along with a due, the same pairing that reconciling produces.
ItemDraft draft(std::string title, std::optional<std::string> due, bool past) {
  ItemDraft item;
  item.title = std::move(title);
  item.course = "CS 101";
  item.due = due;
  if (due) item.due_as_of = kAsOf;
  item.past = past;
  return item;
}

Claim new_item_claim(std::string title, std::optional<std::string> due) {
  Claim claim;
  claim.kind = ClaimKind::NewItem;
  claim.course = "CS 101";
  claim.item = NewItem{std::move(title), std::move(due), ItemKind::Task, 1, 1};
  claim.source = ClaimSource::Template;
  return claim;
}

// A past item lands in the archive with a reason, any other among the active tasks. The entry
// loaded at the start stays unplanned at position 0, so the created ones are at 1 and 2.
TEST(MailPlanWrites, CreateAppendsAPlannedTaskOrArchivedItem) {
  WorkingIndex index = working_index_of({task("tasks/lab.md", "Lab 4", "CS 101")});
  ASSERT_FALSE(index[0].planned);
  const ClaimId now{"mail:a", 0}, past{"mail:b", 1};
  plan_mail_writes(index, {MailOp::Create{draft("Essay 2", "2025-09-30", false), now}});
  plan_mail_writes(index, {MailOp::Create{draft("Quiz 1", std::nullopt, true), past}});
  ASSERT_EQ(index.size(), 3u);

  const WorkingEntry& planned = index[1];
  // Nothing is on disk yet, so id and path stay empty and only the planning claim identifies the
  // entry.
  EXPECT_EQ(planned.id, "");
  EXPECT_EQ(planned.path, "");
  EXPECT_EQ(planned.folder, "tasks");
  EXPECT_EQ(planned.kind, std::nullopt);
  EXPECT_EQ(planned.title, "Essay 2");
  EXPECT_EQ(planned.course, "CS 101");
  EXPECT_EQ(planned.status, "active");
  EXPECT_EQ(planned.archived_reason, std::nullopt);
  EXPECT_EQ(planned.source_uid, "mail:a:0");
  EXPECT_EQ(planned.created_by, "mail");
  EXPECT_EQ(planned.due, JsonValue("2025-09-30"));
  EXPECT_EQ(planned.mail_asof, (std::map<std::string, Instant>{{"due", kAsOf}}));
  EXPECT_EQ(planned.planned, now);

  const WorkingEntry& archived = index[2];
  EXPECT_EQ(archived.folder, "archive");
  EXPECT_EQ(archived.status, "archived");
  EXPECT_EQ(archived.archived_reason, "imported-past");
  EXPECT_TRUE(archived.due.is_null());
  // The draft has no due, hence no as-of instant to record, and a later due claim would not be
  // held back by one.
  EXPECT_TRUE(archived.mail_asof.empty());

  // Title matching of new items looks at active tasks only: the past item is not found again,
  // the planned task is.
  EXPECT_EQ(match_claim_rules(index, new_item_claim("Quiz 1", std::nullopt)),
            ClaimMatch{ClaimMatch::Fresh{}});
  // The match comes back as a PlannedNote holding the creating claim, since the entry has no path
  // to name.
  EXPECT_EQ(match_claim_rules(index, new_item_claim("Essay 2", std::nullopt)),
            ClaimMatch{ClaimMatch::Matched{PlannedNote{now}}});
}

// The same claim is matched before and after its card is projected: first it is fresh, then a
// second message with an identical item finds it already proposed. Running both timings shows that
// a snoozed card blocks the repeat just as a pending one does.
TEST(MailPlanWrites, ProposeMakesASecondIdenticalItemAlreadyProposed) {
  for (bool snoozed : {false, true}) {
    WorkingIndex index;
    // A count of 1 is within the snooze threshold and 5 is beyond it.
    CardTiming timing = card_timing(kPlanToday, snoozed ? 1 : 5);
    const Claim claim = new_item_claim("Essay 2", "2025-09-30");
    EXPECT_EQ(match_claim(index, {"mail:a", 0}, claim), ClaimMatch{ClaimMatch::Fresh{}});
    plan_mail_writes(
        index, {MailOp::Propose{draft("Essay 2", "2025-09-30", false), {"mail:a", 0}, timing}});
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0].folder, "approvals");
    EXPECT_EQ(index[0].kind, "task");
    EXPECT_EQ(index[0].status, snoozed ? "snoozed" : "pending");
    EXPECT_EQ(index[0].due, JsonValue("2025-09-30"));
    // The draft does carry an as-of instant, but a card does not take it over; only a Create or an
    // Update records one.
    EXPECT_TRUE(index[0].mail_asof.empty());
    EXPECT_EQ(match_claim(index, {"mail:b", 0}, claim), ClaimMatch{ClaimMatch::AlreadyProposed{}});
    // A planned card is never named by a PlannedNote reference.
    EXPECT_EQ(find_note(index, PlannedNote{{"mail:a", 0}}), nullptr);
  }
}

// Updates reach a planned entry by its claim and a loaded one by its path, and leave the index
// alone when the target cannot be found.
TEST(MailPlanWrites, UpdateChangesTheNamedEntry) {
  WorkingIndex index = working_index_of({task("tasks/lab.md", "Lab 4", "CS 101")});
  const ClaimId planner{"mail:a", 0};
  plan_mail_writes(index, {MailOp::Create{draft("Essay 2", "2025-09-30", false), planner}});
  const Instant later = kAsOf + 24h;

  plan_mail_writes(
      index, {MailOp::Update{
                 {"mail:b", 0}, "due", "evidence", PlannedNote{planner}, "2025-10-02", later}});
  EXPECT_EQ(index[1].due, JsonValue("2025-10-02"));
  // The new instant, 4 September 14:00, replaces the one from the Create instead of being added
  // next to it.
  EXPECT_EQ(index[1].mail_asof, (std::map<std::string, Instant>{{"due", later}}));

  plan_mail_writes(
      index,
      {MailOp::Update{
          {"mail:c", 0}, "status", "evidence", ExistingNote{"tasks/lab.md"}, "archived", kAsOf}});
  EXPECT_EQ(index[0].due, JsonValue("2025-09-20"));  // only a due update moves the due
  EXPECT_EQ(index[0].status, "active");
  EXPECT_EQ(index[0].mail_asof, (std::map<std::string, Instant>{{"status", kAsOf}}));

  // One target is an unknown path and the other an unknown claim; neither may append an entry or
  // touch the two existing dues.
  const auto before = index.size();
  plan_mail_writes(
      index,
      {MailOp::Update{
          {"mail:d", 0}, "due", "evidence", ExistingNote{"tasks/none.md"}, "2025-10-09", kAsOf}});
  plan_mail_writes(
      index,
      {MailOp::Update{
          {"mail:d", 1}, "due", "evidence", PlannedNote{{"mail:zz", 0}}, "2025-10-09", kAsOf}});
  EXPECT_EQ(index.size(), before);
  EXPECT_EQ(index[0].due, JsonValue("2025-09-20"));
  EXPECT_EQ(index[1].due, JsonValue("2025-10-02"));
}

// Title and course are copied from the target at projection time, while the due is left null. A
// card whose target is missing is still appended, so the index grows from 1 to 3.
TEST(MailPlanWrites, AmendCardsTakeTheTargetsTitleAndNameNothing) {
  WorkingIndex index = working_index_of({task("tasks/lab.md", "Lab 4", "CS 101")});
  const CardTiming timing = card_timing(kPlanToday, 3);
  plan_mail_writes(index,
                   {MailOp::Amend{{"mail:a", 0}, {}, {}, ExistingNote{"tasks/lab.md"}, timing}});
  plan_mail_writes(
      index,
      {MailOp::Amend{
          {"mail:a", 1}, {}, {}, ExistingNote{"tasks/gone.md"}, card_timing(kPlanToday, 1)}});
  ASSERT_EQ(index.size(), 3u);
  EXPECT_EQ(index[1].folder, "approvals");
  EXPECT_EQ(index[1].kind, "amend");
  EXPECT_EQ(index[1].title, "Lab 4");
  EXPECT_EQ(index[1].course, "CS 101");
  EXPECT_EQ(index[1].status, "pending");
  EXPECT_TRUE(index[1].due.is_null());
  EXPECT_EQ(index[1].source_uid, "mail:a:0");
  EXPECT_EQ(index[2].title, "");
  EXPECT_EQ(index[2].course, std::nullopt);
  EXPECT_EQ(index[2].status, "snoozed");
  // This claim did plan entry 1, but that entry is in the approvals folder, which a PlannedNote
  // lookup passes over.
  EXPECT_EQ(find_note(index, PlannedNote{{"mail:a", 0}}), nullptr);
  EXPECT_EQ(find_note(index, ExistingNote{""}), nullptr);  // planned entries have no path

  // Notices, receipts and skips leave the index as it is.
  plan_mail_writes(index, {MailOp::Notice{{"mail:a", 2}, "t", "e", "k", "notice", true}});
  plan_mail_writes(index, {MailOp::Receipt{{"mail:a", 3}, ExistingNote{"tasks/lab.md"}}});
  plan_mail_writes(index, {MailOp::Skip{{"mail:a", 4}, SkipReason::Duplicate}});
  EXPECT_EQ(index.size(), 3u);
}

// Both kinds of reference can have several candidates, and the earliest in index order wins.
TEST(MailPlanWrites, FindsNotesByReferenceInIndexOrder) {
  WorkingIndex index = working_index_of(
      {task("tasks/lab.md", "Lab 4", "CS 101"), task("tasks/lab.md", "Lab 4 again", "CS 101")});
  const ClaimId planner{"mail:a", 0};
  plan_mail_writes(index, {MailOp::Create{draft("Essay", std::nullopt, false), planner}});
  // The same claim now has a task at position 2 and an archived item at position 3. Both folders
  // are eligible, so the lookup below returns "Essay" by order alone.
  plan_mail_writes(index, {MailOp::Create{draft("Essay twice", std::nullopt, true), planner}});

  const WorkingEntry* existing = find_note(index, ExistingNote{"tasks/lab.md"});
  ASSERT_NE(existing, nullptr);
  EXPECT_EQ(existing->title, "Lab 4");
  const WorkingEntry* planned = find_note(index, PlannedNote{planner});
  ASSERT_NE(planned, nullptr);
  EXPECT_EQ(planned->title, "Essay");
  EXPECT_EQ(find_note(index, PlannedNote{{"mail:a", 1}}), nullptr);
  EXPECT_EQ(note_ref_of(index[0]), NoteRef{ExistingNote{"tasks/lab.md"}});
  // A planned entry is referred to by its claim, so the reference can be resolved again with
  // find_note.
  EXPECT_EQ(note_ref_of(index[2]), NoteRef{PlannedNote{planner}});

  const std::vector<MailOp> ops = {
      {MailOp::Skip{planner, SkipReason::Past}},
      {MailOp::Create{draft("First", std::nullopt, false), planner}},
      {MailOp::Create{draft("Second", std::nullopt, false), planner}},
  };
  // The Skip in front is passed over and the search stops at the first Create, leaving "Second"
  // unseen.
  ASSERT_NE(next_create_op(ops), nullptr);
  EXPECT_EQ(next_create_op(ops)->item.title, "First");
  EXPECT_EQ(next_create_op({}), nullptr);
}

}  // namespace
}  // namespace brisol::mail
