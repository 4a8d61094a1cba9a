/*
 * Runs mail ops against a real writer vault and checks the files, the journal records and the
 * outcomes they leave. Some tests build an op by hand and pass it to `carry`, others let
 * `run_batch` plan the ops from claims first, and the amend and heads-up writers are also called
 * directly. The messages in the fixture must contain the claim an op names, by uid and position,
 * before the op is carried out. Paths of created notes gather in one map per test, so ops carried
 * out later can refer to earlier ones.
 */
#include "mail/mail_ops.hpp"

#include <gtest/gtest.h>

#include "approvals/apply_amendment.hpp"
#include "items/info.hpp"
#include "mail/mail_note_index.hpp"
#include "mail/mail_reconcile.hpp"
#include "notes/answer_buttons.hpp"
#include "notes/note_writer.hpp"
#include "support/support.hpp"
#include "support/windows_skips.hpp"
#include "support/writer_test_vault.hpp"
#include "vault/note.hpp"

namespace brisol::mail {
namespace {

using namespace std::chrono;

// Fixed so that dates in cards and paths can be compared as literal text; the tests that start the
// engine pass the same day to it.
constexpr Date kToday = 2026y / March / 4d;

// A new-item claim whose course, title and due can be varied. The evidence always speaks of Lab 3
// and March 10, even when a test changes the title or the due, so expected texts keep that
// sentence.
Claim lab3(std::optional<std::string> course = "CHEM 101", std::string title = "Lab 3",
           std::optional<std::string> due = "2026-03-10") {
  Claim c;
  c.kind = ClaimKind::NewItem;
  c.course = std::move(course);
  c.item = NewItem{std::move(title), std::move(due), ItemKind::Task, 2, 3};
  c.why = "new assignment";
  c.evidence = "Lab 3 is due March 10";
  return c;
}

// The ordering date is noon UTC on 3 March, the day before `kToday`. It is the source of the
// 2026-03-03 in evidence lines and of 2026-03-03T12:00:00Z in `mail_asof`.
MailMessage mail(std::string uid, std::vector<Claim> claims,
                 MailPhase phase = MailPhase::Backfill) {
  MailMessage m;
  m.uid = std::move(uid);
  m.aligned = true;
  m.phase = phase;
  m.ordering_date = sys_days(2026y / March / 3d) + hours(12);
  m.sender_name = "Prof X";
  m.sender_addr = "x@uni.edu";
  m.claims = std::move(claims);
  return m;
}

// The note's text with line feeds, without its stamped id line.
std::string without_id(std::string text) {
  text = vault::normalize_newlines(text);
  const auto at = text.find("\nid: ");
  // Erases from the line feed before "id:" up to, but not including, the next one, so exactly one
  // line disappears and its neighbours stay on separate lines.
  if (at != std::string::npos) text.erase(at, text.find('\n', at + 1) - at);
  return text;
}

// Holds the pieces a batch refers to as members, so they outlive the batches built from them.
// Tests fill `messages_`, `judgment_ids_` and `waiting_` before carrying an op out.
class MailOps : public writer_test::WriterVault {
 protected:
  // Must be declared before `ctx_`, whose initializer uses it: members are initialized in the
  // order of their declaration.
  CardTiming timing_ = card_timing(kToday, 5);
  MailWriteCtx ctx_ = mail_write_ctx(vault(), "local-runner", "run-1", journal_, kToday, timing_);
  std::vector<MailMessage> messages_;
  std::map<std::string, std::string> judgment_ids_;
  std::set<ClaimId> waiting_;
  NotesMade made_;

  CarriedOut carry(const MailOp& op) {
    // A new batch for every op, but around the same members: a path that one call adds to `made_`
    // is there for the next.
    MailBatch batch{ctx_, messages_, judgment_ids_, waiting_, made_};
    auto out = carry_out_mail_op(op, batch);
    EXPECT_TRUE(out.has_value());
    // An op without its message has already failed the test one line above; the error outcome lets
    // the test go on without reading an empty optional.
    return out ? *out : CarriedOut{vault::WriteError::failed("no message"), true};
  }
  std::string written_path(const CarriedOut& out) {
    const auto* written = std::get_if<MailWritten>(&out.outcome);
    EXPECT_NE(written, nullptr);
    // An empty path after the failed expectation keeps a wrong outcome from crashing the test.
    return written ? written->path : std::string();
  }
  // Plans the batch against the vault and carries every op out; the outcomes in plan order.
  std::vector<CarriedOut> run_batch() {
    // The index gets no student edits, so the planner cannot know of them here; `carry_out` still
    // looks in the journal itself. The index is built once, before the first op is carried out.
    const MailPlan plan = reconcile_mail_claims(mail_note_index(vault(), {}), messages_, kToday, 5);
    std::vector<CarriedOut> outs;
    for (const MailAction& action : plan) {
      // Plan order matters, since an op may target a note that an earlier one creates.
      for (const MailOp& op : action.ops) outs.push_back(carry(op));
    }
    return outs;
  }
};

// Checks the whole text of a created note, then how its path is chosen when the name is taken, the
// item is past, the course is missing or the title contains path parts.
TEST_F(MailOps, CreatesTaskNotesUnderFreePaths) {
  // The same claim twice in one message: one note is expected, and the second claim must end in a
  // skip.
  messages_ = {mail("mail:abc", {lab3(), lab3()})};
  const std::vector<CarriedOut> outs = run_batch();
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(written_path(outs[0]), "tasks/chem-101-lab-3.md");
  EXPECT_FALSE(outs[0].held_back);
  // The path is recorded under uid and position, the key by which later ops name the note.
  EXPECT_EQ(made_.at(ClaimId{"mail:abc", 0}), "tasks/chem-101-lab-3.md");
  const std::string text = get("tasks/chem-101-lab-3.md");
  EXPECT_NE(vault::normalize_newlines(text).find("\nid: task_"), std::string::npos) << text;
  // The stamped id is removed before comparing and was checked just above by its prefix alone, so
  // the test does not depend on its value.
  EXPECT_EQ(without_id(text),
            "---\n"
            "title: \"Lab 3\"\n"
            "course: \"CHEM 101\"\n"
            "domain: school\n"
            "due: 2026-03-10\n"
            "effort_hours: 2.0\n"
            "effort_confidence: low\n"
            "effort_source: inferred\n"
            "importance: 3\n"
            "importance_reason: \"new assignment\"\n"
            "status: active\n"
            "progress: 0\n"
            "created_by: mail\n"
            "source_uid: \"mail:abc:0\"\n"
            "mail_asof: {due: '2026-03-03T12:00:00Z'}\n"
            "needs_enrichment: false\n"
            "---\n"
            "\n"
            "From email. 2026-03-03 · Prof X <x@uni.edu>: new assignment — \"Lab 3 is due March "
            "10\"\n");
  // The second claim sees the note just written: nothing more.
  EXPECT_EQ(std::get<MailNothingWritten>(outs[1].outcome).kind, NothingKind::Skipped);

  // The path taken, a past item, no course, a title that tries to climb out.
  Claim past = lab3("CHEM 101", "Lab 3", "2026-02-20");
  // Aims at the path that the batch above has already used, so the new note must get the suffix
  // -2.
  const MailOp taken{MailOp::Create{
      ItemDraft{std::nullopt, "Lab 3", "CHEM 101", "2026-03-10", 1, 2, false, ItemKind::Task},
      ClaimId{"mail:more", 0}}};
  // The past flag sends the item to archive/, where the same stem is still free and needs no
  // suffix.
  const MailOp past_op{MailOp::Create{
      ItemDraft{std::nullopt, "Lab 3", "CHEM 101", "2026-02-20", 1, 2, true, ItemKind::Task},
      ClaimId{"mail:more", 1}}};
  // Without a course the stem starts with "task", and course and due are written as null.
  const MailOp no_course{MailOp::Create{
      ItemDraft{std::nullopt, "Lab 3", std::nullopt, std::nullopt, 1, 2, false, ItemKind::Task},
      ClaimId{"mail:more", 2}}};
  // Only the x of "../../x" survives in the file name, so the note stays inside tasks/.
  const MailOp climbing{MailOp::Create{
      ItemDraft{std::nullopt, "../../x", std::nullopt, std::nullopt, 1, 2, false, ItemKind::Task},
      ClaimId{"mail:more", 3}}};
  // An op needs a claim at its position, so four claims back the four ops. Title, course and due
  // come from the op's item, not from the claim.
  messages_.push_back(mail("mail:more", {lab3(), past, lab3(std::nullopt), lab3(std::nullopt)}));
  EXPECT_EQ(written_path(carry(taken)), "tasks/chem-101-lab-3-2.md");
  EXPECT_EQ(written_path(carry(past_op)), "archive/chem-101-lab-3.md");
  const std::string archived = without_id(get("archive/chem-101-lab-3.md"));
  EXPECT_NE(archived.find("\nstatus: archived\narchived_reason: imported-past\nprogress: 0\n"),
            std::string::npos);
  EXPECT_EQ(written_path(carry(no_course)), "tasks/task-lab-3.md");
  const std::string no_course_text = without_id(get("tasks/task-lab-3.md"));
  EXPECT_NE(no_course_text.find("\ncourse: null\n"), std::string::npos) << no_course_text;
  EXPECT_NE(no_course_text.find("\ndue: null\n"), std::string::npos) << no_course_text;
  // No due was set from the mail, so there is no as-of instant to note down either.
  EXPECT_EQ(without_id(get("tasks/task-lab-3.md")).find("mail_asof"), std::string::npos);
  EXPECT_EQ(written_path(carry(climbing)), "tasks/task-x.md");
}

// Covers a snoozed card with a judgment and a pending card without one, both for the same item.
TEST_F(MailOps, ProposesTaskCards) {
  Claim essay = lab3("ENG 200", "Essay 2", "2026-03-20");
  messages_ = {mail("mail:e", {essay}, MailPhase::Live)};
  judgment_ids_["mail:e"] = "0123abcd-0000-4000-8000-00000000abcd";
  // With 1 the timing comes out snoozed until 5 March, while the fixture's timing, made with 5,
  // gives a pending card.
  const CardTiming snoozed = card_timing(kToday, 1);
  ItemDraft item{std::nullopt, "Essay 2", "ENG 200", "2026-03-20", 2, 3, false, ItemKind::Task};
  const CarriedOut out = carry(MailOp{MailOp::Propose{item, ClaimId{"mail:e", 0}, snoozed}});
  EXPECT_EQ(written_path(out), "approvals/task-essay-2.md");
  const std::string text = without_id(get("approvals/task-essay-2.md"));
  // Compares everything ahead of the embedded block. The card starts on 2026-03-05, so 14 days
  // later gives the expiry 2026-03-19, while `first_proposed_at` stays at today.
  EXPECT_EQ(text.substr(0, text.find("```task")),
            "---\n"
            "type: approval\n"
            "kind: task\n"
            "title: \"Essay 2\"\n"
            "status: snoozed\n"
            "proposed_at: 2026-03-05\n"
            "first_proposed_at: 2026-03-04\n"
            "expires: 2026-03-19\n"
            "snooze_until: 2026-03-05\n"
            "created_by: mail\n"
            "judgment_id: \"0123abcd-0000-4000-8000-00000000abcd\"\n"
            "judgment_kind: mail_claim\n"
            "source_uid: \"mail:e:0\"\n"
            "from: \"Prof X <x@uni.edu>\"\n"
            "mail_date: 2026-03-03\n"
            "evidence: \"Lab 3 is due March 10\"\n"
            "---\n"
            "\n"
            "2026-03-03 · Prof X <x@uni.edu>: new assignment — \"Lab 3 is due March 10\"\n"
            "\n");
  // The embedded note has frontmatter of its own right after the fence, which is the form the
  // index reads title, course and due from.
  EXPECT_NE(text.find("```task\n---\ntitle: \"Essay 2\"\n"), std::string::npos);
  // Unlike an amend card, a task card is written without answer buttons.
  EXPECT_EQ(text.find("meta-bind-button"), std::string::npos);

  // Without an entry for the message both judgment lines must vanish. The first card still exists,
  // so the second gets the suffix -2.
  judgment_ids_.clear();
  carry(MailOp{MailOp::Propose{item, ClaimId{"mail:e", 0}, timing_}});
  const std::string second = without_id(get("approvals/task-essay-2-2.md"));
  EXPECT_EQ(second.find("judgment_"), std::string::npos);
  EXPECT_NE(second.find("\nstatus: pending\n"), std::string::npos);
}

// A task as mail would have made it. The as-of map has `status` first, `due` in the middle and an
// entry that is no instant at the end, so a rewrite that reorders or drops entries shows up.
constexpr std::string_view kMailTask =
    "---\nid: task_0123456789\ntitle: Lab 3\ncourse: CHEM 101\ndue: 2026-03-10\nstatus: active\n"
    "created_by: mail\nsource_uid: mail:old:0\n"
    "mail_asof: {status: '2026-03-01T00:00:00Z', due: '2026-03-01T00:00:00Z', x: y}\n---\n\nBody\n";

// Applies an update directly, then lets the student set the same field and repeats the update with
// other values, which must no longer overwrite it.
TEST_F(MailOps, UpdatesMailTasksAndProposesWhereTheStudentSetTheField) {
  put("tasks/lab-3.md", kMailTask);
  messages_ = {mail("mail:u", {lab3()})};
  const Instant as_of = sys_days(2026y / March / 3d) + hours(12);
  const MailOp update{MailOp::Update{ClaimId{"mail:u", 0}, "due", "2026-03-03 · X: moved — \"m\"",
                                     ExistingNote{"tasks/lab-3.md"}, JsonValue("2026-03-12"),
                                     as_of}};
  // Taken after the setup, so that the records counted below belong to the update alone.
  const std::size_t before = record_count();
  const CarriedOut out = carry(update);
  EXPECT_EQ(std::get<MailWritten>(out.outcome).kind, WrittenKind::Changed);
  const std::vector<JsonValue> recs = records();
  // One set of both fields (a record per field), then the body append.
  ASSERT_EQ(recs.size(), before + 3);
  EXPECT_EQ(recs[before].at("field"), "due");
  EXPECT_EQ(recs[before + 1].at("field"), "mail_asof");
  EXPECT_EQ(recs[before].at("actor"), "agent:brisol.mail");
  const std::string text = vault::normalize_newlines(get("tasks/lab-3.md"));
  EXPECT_NE(text.find("\ndue: 2026-03-12\n"), std::string::npos) << text;
  // Only the instant for due has moved, from 1 March to the mail's 3 March at noon; the entries
  // around it keep their values and places.
  EXPECT_NE(text.find("mail_asof: {status: '2026-03-01T00:00:00Z', due: '2026-03-03T12:00:00Z', "
                      "x: y}\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("> 2026-03-03 · X: moved — \"m\""), std::string::npos) << text;

  // The student sets the due: the same value writes nothing, another files an amend card once.
  const notes::FieldPair human[] = {{"due", "2026-03-14"}};
  ASSERT_TRUE(notes::set_note_fields(vault(), "tasks/lab-3.md", human, student(), journal_));
  // Copies of the first op differ from it in nothing but the new value. This one equals the
  // student's 2026-03-14, so neither a write nor a card is needed.
  MailOp same = update;
  std::get<MailOp::Update>(same.op).new_value = "2026-03-14";
  const CarriedOut same_out = carry(same);
  EXPECT_EQ(std::get<MailNothingWritten>(same_out.outcome).kind, NothingKind::NoChange);
  EXPECT_EQ(mail_op_counter(same, same_out.outcome, false), MailCounter::None);

  // 2026-03-16 differs from the student's 2026-03-14, so the change is only proposed, on a card
  // named after the task and the field.
  MailOp other = update;
  std::get<MailOp::Update>(other.op).new_value = "2026-03-16";
  const CarriedOut card = carry(other);
  EXPECT_EQ(written_path(card), "approvals/amend-lab-3-due.md");
  EXPECT_EQ(mail_op_counter(other, card.outcome, false), MailCounter::Proposed);
  const std::string card_text = without_id(get("approvals/amend-lab-3-due.md"));
  // The "from" value is the student's 2026-03-14, read from the note when the op runs, not the due
  // that the mail had set earlier.
  EXPECT_EQ(card_text,
            "---\n"
            "type: approval\n"
            "kind: amend\n"
            "title: \"Email changed due for Lab 3\"\n"
            "status: pending\n"
            "target: \"tasks/lab-3.md\"\n"
            "proposed_at: 2026-03-04\n"
            "first_proposed_at: 2026-03-04\n"
            "expires: null\n"
            "snooze_until: null\n"
            "created_by: mail\n"
            "source_uid: \"mail:u:0\"\n"
            "from: \"Prof X <x@uni.edu>\"\n"
            "mail_date: 2026-03-03\n"
            "evidence: \"Lab 3 is due March 10\"\n"
            "changes:\n"
            "  due:\n"
            "    from: 2026-03-14\n"
            "    to: 2026-03-16\n"
            "---\n"
            "\n"
            "**Why proposed:** new assignment\n"
            "\n"
            "**From:** Prof X <x@uni.edu> on 2026-03-03\n"
            "\n"
            "**Evidence:** \"Lab 3 is due March 10\"\n" +
                std::string(notes::kAnswerButtonsFramed));
  // The first card is still open, so carrying out the same op again must not file another.
  EXPECT_EQ(std::get<MailNothingWritten>(carry(other).outcome).kind, NothingKind::AlreadyOpen);
}

// Follows a due move on an archived, imported-past task through the whole chain: planning, the
// card, the student's approval and the rank run that brings the task back.
TEST_F(MailOps, ImportedPastDueMoveFilesAnAmendCard) {
  // The second half starts the engine as a separate program under a set clock.
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoPosixProgramsOnWindows);
  // The old due, 2026-02-20, lies before `kToday`, while the claim below moves it to a day still
  // ahead.
  put("archive/lab-3.md",
      "---\nid: task_0123456789\ntitle: Lab 3\ncourse: CHEM 101\ndue: 2026-02-20\nstatus: "
      "archived\n"
      "archived_reason: imported-past\ncreated_by: mail\nsource_uid: mail:old:0\n---\n");
  Claim moved;
  moved.kind = ClaimKind::Change;
  moved.course = "CHEM 101";
  moved.target = "Lab 3";
  moved.field = ChangeField::Due;
  moved.value = "2026-03-12";
  moved.source = ClaimSource::Template;
  moved.why = "extended";
  moved.evidence = "Lab 3 now due March 12";
  messages_ = {mail("mail:m", {moved}, MailPhase::Live)};
  // Goes through the planner instead of a handmade op, so the test also covers the match of "Lab
  // 3" and its course to the archived note.
  const std::vector<CarriedOut> outs = run_batch();
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(written_path(outs[0]), "approvals/amend-lab-3-due.md");
  const auto card = vault::load_note(at("approvals/amend-lab-3-due.md"));
  ASSERT_TRUE(card);
  // The card has to pass the amendment check as written; without that the approval below would
  // have nothing to apply.
  EXPECT_TRUE(approvals::check_amendment(vault(), card->frontmatter));

  // Approved and settled by the next rank run, the task is back in tasks/ with the new due.
  put("config/planning.yaml", "timezone: America/New_York\ndaily_effort_budget: 4\n");
  // Both engine runs get the same clock and zone, so the approval and the ranking happen on the
  // day the card was proposed.
  const testing::RunOptions at8{.faketime = "2026-03-04 08:00:00", .tz = "America/New_York"};
  const auto set = testing::run_engine({"write", "--vault", vault().string(), "--actor", "student",
                                        "set", "approvals/amend-lab-3-due.md", "status=approved"},
                                       at8);
  ASSERT_EQ(set.exit_code, 0) << set.err;
  const auto rank =
      testing::run_engine({"rank", "--vault", vault().string(), "--today", "2026-03-04"}, at8);
  ASSERT_EQ(rank.exit_code, 0) << rank.err;
  // An assertion rather than an expectation, because the note is read right after it.
  ASSERT_TRUE(std::filesystem::exists(at("tasks/lab-3.md"))) << rank.out;
  EXPECT_NE(vault::normalize_newlines(get("tasks/lab-3.md")).find("\ndue: 2026-03-12\n"),
            std::string::npos)
      << get("tasks/lab-3.md");
  // The note must have been moved: a copy left in archive/ would be a second task with the same
  // id.
  EXPECT_FALSE(std::filesystem::exists(at("archive/lab-3.md")));
}

// Calls the amend writer directly to check card titles, file names, the lines for other claims on
// the same field, and a target that is turned down.
TEST_F(MailOps, AmendCardTitlesNamesAndAlsoClaimedLines) {
  // Has no title, so the card titles below must use the file name "quiz" instead.
  put("tasks/quiz.md",
      "---\nid: task_00000000aa\ncourse: CHEM 101\nstatus: active\ndue: null\n---\n");
  messages_ = {mail("mail:t", {lab3()})};
  const ClaimId id{"mail:t", 0};
  // Files a card on the quiz and returns its text without the id, or an empty string when no card
  // was written, so the searches below fail instead of crashing.
  auto write = [&](std::vector<Change> changes, std::vector<AlsoClaimed> also = {}) {
    auto out = write_mail_amend_card(ctx_, id, "tasks/quiz.md", changes, timing_, also,
                                     messages_[0], messages_[0].claims[0], std::nullopt);
    EXPECT_TRUE(out.has_value());
    const auto* written = out ? std::get_if<AmendWritten>(&*out) : nullptr;
    EXPECT_NE(written, nullptr);
    return written ? without_id(get(written->path)) : std::string();
  };
  // A status going to archived is worded as a cancellation, not as a changed field.
  const std::string cancelled =
      write({Change{"status", JsonValue("active"), JsonValue("archived")}});
  EXPECT_NE(cancelled.find("title: \"Email says quiz was cancelled\"\n"), std::string::npos)
      << cancelled;
  // A due that was null is "given", not "changed". The two other claims cover a missing date and
  // name: null prints as "no date", the blanks around "Ola" are trimmed, and without a name just
  // the address is shown.
  const std::string gave =
      write({Change{"due", JsonValue(nullptr), JsonValue("2026-03-12")}},
            {AlsoClaimed{ClaimId{"mail:o", 0}, JsonValue(nullptr), "o@uni.edu", "  Ola "},
             AlsoClaimed{ClaimId{"mail:p", 0}, JsonValue(7), "p@uni.edu", std::nullopt}});
  EXPECT_NE(gave.find("title: \"Email gave a due date for quiz\"\n"), std::string::npos) << gave;
  EXPECT_NE(gave.find("\"\n\n**Also claimed:** no date (from Ola <o@uni.edu>)\n\n**Also "
                      "claimed:** 7 (from p@uni.edu)\n\n```meta-bind-button"),
            std::string::npos)
      << gave;
  // Cards on different fields of one task exist side by side, because the field is part of the
  // file name.
  EXPECT_TRUE(std::filesystem::exists(at("approvals/amend-quiz-status.md")));
  EXPECT_TRUE(std::filesystem::exists(at("approvals/amend-quiz-due.md")));
  // Two fields: both named; an open card on one of them stops the next card on it.
  put("tasks/essay.md",
      "---\nid: task_00000000bb\ntitle: Essay\nstatus: active\n"
      "due: 2026-03-10\n---\n");
  auto both =
      write_mail_amend_card(ctx_, id, "tasks/essay.md",
                            {Change{"due", JsonValue("2026-03-10"), JsonValue("2026-03-12")},
                             Change{"status", JsonValue("active"), JsonValue("archived")}},
                            timing_, {}, messages_[0], messages_[0].claims[0], std::nullopt);
  ASSERT_TRUE(both && std::holds_alternative<AmendWritten>(*both));
  // Both fields are joined in the file name, in the order of the changes.
  EXPECT_EQ(std::get<AmendWritten>(*both).path, "approvals/amend-essay-due-status.md");
  EXPECT_NE(get("approvals/amend-essay-due-status.md").find("Email changed due, status for Essay"),
            std::string::npos);
  // A card the amendment check refuses (a note outside tasks/) is not written.
  put("notes/x.md", "---\nid: task_00000000cc\ntitle: X\ndue: 2026-03-10\n---\n");
  auto refused = write_mail_amend_card(
      ctx_, id, "notes/x.md", {Change{"due", JsonValue("2026-03-10"), JsonValue("2026-03-12")}},
      timing_, {}, messages_[0], messages_[0].claims[0], std::nullopt);
  // The refusal is a regular result and not a write error, so the outer value must be present.
  ASSERT_TRUE(refused);
  EXPECT_TRUE(std::holds_alternative<AmendNotApplicable>(*refused));
}

// Two notices under one key must leave a single open item, the later one.
TEST_F(MailOps, HeadsUpsReplaceUnderOneKey) {
  auto first = write_mail_heads_up(ctx_, "notice", "mail:CS 101:room", "CS 101: room", "a");
  auto second = write_mail_heads_up(ctx_, "notice", "mail:CS 101:room", "CS 101: room", "b");
  ASSERT_TRUE(first && second);
  const auto open = items::list_open_info(vault());
  ASSERT_EQ(open.size(), 1u);
  // Checks that the open item is the second one; the count alone would also pass if the second had
  // been dropped.
  EXPECT_EQ(get_field_text_in(&open[0], "path"), *second);
  // A line break in the body is refused with an error that names the field, and the open notice is
  // left as it was.
  auto broken = write_mail_heads_up(ctx_, "notice", std::nullopt, "T", "line\nbreak");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text(), vault::WriteError::value_with_line_break("body").text());
  EXPECT_EQ(items::list_open_info(vault()).size(), 1u);
}

// A table over both functions that judge an outcome, with no vault writes involved.
TEST_F(MailOps, CountingAndHoldingBack) {
  const ClaimId id{"mail:c", 0};
  auto skip = [&](SkipReason r) { return MailOp{MailOp::Skip{id, r}}; };
  const MailOp notice{MailOp::Notice{id, "t", "e", "k", "notice", false}};
  const MailOp unmatched{MailOp::Notice{id, "t", "e", "k", "notice", true}};
  // The counter looks at the op only for notices, so this one op can stand next to outcomes that a
  // Create does not itself produce, such as Changed.
  const MailOp create{MailOp::Create{ItemDraft{}, id}};
  auto none = [](NothingKind k, SkipReason r = SkipReason::Rejected) -> MailOpOutcome {
    return MailNothingWritten{k, r, {}};
  };
  auto written = [](WrittenKind k) -> MailOpOutcome { return MailWritten{k, "p"}; };
  struct Case {
    MailOp op;
    MailOpOutcome outcome;
    bool waiting;
    MailCounter counter;
    bool held;
  };
  // Some rows differ in one input only: the two notice ops differ in their unmatched flag, and the
  // AwaitingResolution rows in `waiting`, which flips both the counter and the hold. The last row
  // shows that a successful write counts as New and is still held back while its claim waits.
  const Case cases[] = {
      {create, vault::WriteError::failed("x"), false, MailCounter::NotWritten, true},
      {create, none(NothingKind::PlannedNoteMissing), false, MailCounter::NotWritten, true},
      {create, written(WrittenKind::Created), false, MailCounter::New, false},
      {create, written(WrittenKind::Changed), false, MailCounter::Changed, false},
      {create, written(WrittenKind::Proposed), false, MailCounter::Proposed, false},
      {create, written(WrittenKind::DoneProposed), false, MailCounter::Proposed, false},
      {unmatched, written(WrittenKind::Notice), false, MailCounter::Unmatched, false},
      {notice, written(WrittenKind::Notice), false, MailCounter::Notices, false},
      {skip(SkipReason::Superseded), none(NothingKind::Skipped, SkipReason::Superseded), false,
       MailCounter::Superseded, false},
      {skip(SkipReason::Past), none(NothingKind::Skipped, SkipReason::Past), false,
       MailCounter::Past, false},
      {skip(SkipReason::Duplicate), none(NothingKind::Skipped, SkipReason::Duplicate), false,
       MailCounter::None, false},
      {skip(SkipReason::NoChange), none(NothingKind::Skipped, SkipReason::NoChange), false,
       MailCounter::None, false},
      {skip(SkipReason::Rejected), none(NothingKind::Skipped, SkipReason::Rejected), false,
       MailCounter::None, false},
      {skip(SkipReason::AwaitingResolution),
       none(NothingKind::Skipped, SkipReason::AwaitingResolution), false, MailCounter::Unmatched,
       false},
      {skip(SkipReason::AwaitingResolution),
       none(NothingKind::Skipped, SkipReason::AwaitingResolution), true, MailCounter::None, true},
      {skip(SkipReason::NotAmendable), none(NothingKind::Skipped, SkipReason::NotAmendable), false,
       MailCounter::Unmatched, false},
      {create, none(NothingKind::NotApplicable), false, MailCounter::Unmatched, false},
      {create, none(NothingKind::AlreadyOpen), false, MailCounter::None, false},
      {create, none(NothingKind::NoChange), false, MailCounter::None, false},
      {create, none(NothingKind::NotProposed), false, MailCounter::None, false},
      {create, written(WrittenKind::Created), true, MailCounter::New, true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Adds the row number to a failure, since all rows share the same two expectations.
    SCOPED_TRACE(i);
    EXPECT_EQ(mail_op_counter(cases[i].op, cases[i].outcome, cases[i].waiting), cases[i].counter);
    EXPECT_EQ(mail_op_held_back(cases[i].outcome, cases[i].waiting), cases[i].held);
  }
}

// Goes through ops that end without a write, either because there is nothing to do or because a
// check or the file system refuses, and checks what is held back.
TEST_F(MailOps, OpsThatWriteNothing) {
  // An amend naming a proposed (never created) note of the batch.
  messages_ = {mail("mail:p", {lab3(), lab3()})};
  // Targets the note of claim 0, for which no Create has run in this test, so `made_` has no path
  // for it.
  const MailOp amend{
      MailOp::Amend{ClaimId{"mail:p", 1},
                    {Change{"due", JsonValue("2026-03-10"), JsonValue("2026-03-12")}},
                    {},
                    PlannedNote{ClaimId{"mail:p", 0}},
                    timing_}};
  const CarriedOut held = carry(amend);
  EXPECT_EQ(std::get<MailNothingWritten>(held.outcome).kind, NothingKind::PlannedNoteMissing);
  EXPECT_TRUE(held.held_back);
  EXPECT_EQ(mail_op_counter(amend, held.outcome, false), MailCounter::NotWritten);

  // A receipt on a task whose status the student set.
  std::string waiting_task(kMailTask);
  // Replaces the 14 characters of "status: active" so that the student's set to active, just
  // below, is a real change of value.
  waiting_task.replace(waiting_task.find("status: active"), 14, "status: waiting");
  put("tasks/lab-3.md", waiting_task);
  const notes::FieldPair human[] = {{"status", "active"}};
  ASSERT_TRUE(notes::set_note_fields(vault(), "tasks/lab-3.md", human, student(), journal_));
  const MailOp receipt{MailOp::Receipt{ClaimId{"mail:p", 0}, ExistingNote{"tasks/lab-3.md"}}};
  const CarriedOut r = carry(receipt);
  ASSERT_TRUE(std::holds_alternative<MailNothingWritten>(r.outcome))
      << r.outcome.index() << " "
      << (std::holds_alternative<MailWritten>(r.outcome) ? std::get<MailWritten>(r.outcome).path
                                                         : std::string())
      << (std::holds_alternative<vault::WriteError>(r.outcome)
              ? std::get<vault::WriteError>(r.outcome).text()
              : std::string());
  // The student's own status stands: no proposal is made, and since this is not a failure the
  // message is not held back.
  EXPECT_EQ(std::get<MailNothingWritten>(r.outcome).kind, NothingKind::NotProposed);
  EXPECT_EQ(mail_op_counter(receipt, r.outcome, false), MailCounter::None);
  EXPECT_FALSE(r.held_back);

  // Evidence starting a frontmatter block: nothing written.
  Claim separator = lab3();
  // Text that starts with "---" could be taken for the edge of a frontmatter block, so the claim's
  // record is refused before the note is rendered.
  separator.evidence = "--- Forwarded message ---";
  messages_ = {mail("mail:s", {separator})};
  const std::size_t before = record_count();
  const MailOp create{MailOp::Create{
      ItemDraft{std::nullopt, "Lab 9", "CHEM 101", std::nullopt, 1, 2, false, ItemKind::Task},
      ClaimId{"mail:s", 0}}};
  const CarriedOut failed = carry(create);
  ASSERT_TRUE(std::holds_alternative<vault::WriteError>(failed.outcome));
  // The error names the evidence field, which shows that the claim's record was refused and not
  // the item's texts.
  EXPECT_EQ(std::get<vault::WriteError>(failed.outcome).text(),
            vault::WriteError::value_with_line_break("evidence").text());
  // No journal record either: the refusal comes before the note writer is called.
  EXPECT_EQ(record_count(), before);
  EXPECT_FALSE(std::filesystem::exists(at("tasks/chem-101-lab-9.md")));
  EXPECT_TRUE(run_batch().size() == 1);  // and the reconcile rejects it outright

  // A note that cannot be created: not written, nothing recorded, the message held back.
  put("archive", "not a folder");
  messages_ = {mail("mail:f", {lab3()})};
  // The past flag directs the note to archive/, which is now a plain file, so the failure happens
  // in the write itself after the text checks have passed.
  const MailOp blocked{MailOp::Create{
      ItemDraft{std::nullopt, "Lab 3", "CHEM 101", "2026-02-01", 1, 2, true, ItemKind::Task},
      ClaimId{"mail:f", 0}}};
  const CarriedOut not_written = carry(blocked);
  EXPECT_TRUE(std::holds_alternative<vault::WriteError>(not_written.outcome));
  EXPECT_TRUE(not_written.held_back);
  // Had the path been recorded, a later op of the batch would target a note that does not exist.
  EXPECT_FALSE(made_.contains(ClaimId{"mail:f", 0}));
  EXPECT_EQ(mail_op_counter(blocked, not_written.outcome, false), MailCounter::NotWritten);
}

}  // namespace
}  // namespace brisol::mail
