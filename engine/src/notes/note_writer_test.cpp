/*
 * Runs the set writer against notes in a test vault and checks three things side by side: the
 * outcome returned, the exact bytes of the note and the records in the journal. Most tests start
 * from one task note, call a single, borrowed-text or batch set as the student or a judging agent,
 * and then compare. Time and entropy come from a fake platform, so timestamps, card names and ids
 * can be spelled out in full. The wide batch tests swap in a clock that moves, to pin the order of
 * records and the behaviour when the journal fails midway. The closing test blocks the journal
 * altogether and tries the other note writers as well.
 */
#include "notes/note_writer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "notes/note_ops.hpp"
#include "support/windows_skips.hpp"
#include "support/writer_test_vault.hpp"

namespace brisol::writer_test {
namespace {

// The texts of a batch's errors, as the passes report them.
std::vector<std::optional<std::string>> error_texts(
    const std::vector<std::optional<vault::WriteError>>& errors) {
  std::vector<std::optional<std::string>> out;
  for (const auto& error : errors) {
    // An empty slot is kept for each success, so the text at index i still belongs to edit i.
    out.push_back(error ? std::optional<std::string>(error->text()) : std::nullopt);
  }
  return out;
}

// The note is full of bytes that a parse-and-reprint would lose: CRLF line ends, a comment, three
// spaces before the quoted title, two spaces after the body line. The body's last line looks like
// a field, so an editor that searched past the closing line would change it.
constexpr std::string_view kTask =
    "---\r\n"
    "id: task_0123456789\r\n"
    "# the student's own comment\r\n"
    "title:   \"Read ch 3\"\r\n"
    "status: done\r\n"
    "tags: [a, b]\r\n"
    "effort_hours: 1\r\n"
    "importance: 2\r\n"
    "---\r\n"
    "\r\n"
    "Body line  \r\n"
    "title: not a field\r\n";

// Fixture that gives every test its own copy of kTask at tasks/read-ch-3.md, with shorthands for a
// set and for judge-once options. Tests compare against kTask directly, so changing a value there
// shifts what counts as an unchanged set.
class SetNoteFields : public WriterVault {
 protected:
  void SetUp() override {
    WriterVault::SetUp();
    put("tasks/read-ch-3.md", kTask);
  }

  // The pairs come in as a vector because set_note_fields takes a span, which only views its
  // elements: the parameter lets tests write a braced list and keeps the pairs alive for the whole
  // call.
  std::expected<notes::SetOutcome, vault::WriteError> set(std::string_view target,
                                                          std::vector<notes::FieldPair> pairs,
                                                          const vault::WriteCtx& ctx,
                                                          const notes::SetOptions& options = {}) {
    return notes::set_note_fields(vault(), target, pairs, ctx, journal_, options);
  }

  // The student sets both judged fields by hand (journaled as human records).
  void student_sets_effort_and_importance() {
    // Both values must differ from kTask's 1 and 2. An equal value is dropped without a record,
    // and judge-once would then have no student write to find: the note's own starting values do
    // not hold an agent back.
    auto done = set("tasks/read-ch-3.md", {{"effort_hours", "2"}, {"importance", "3"}}, student());
    ASSERT_TRUE(done.has_value()) << done.error().text();
  }

  // Evidence and inputs stay unset here; tests that need them add them to the returned copy.
  notes::SetOptions judged(bool propose) {
    notes::SetOptions o;
    o.judged = true;
    o.propose = propose;
    return o;
  }
};

TEST_F(SetNoteFields, AnUnchangedSetLeavesFileAndJournalUntouched) {
  // Fields are compared by value, not by text: the bare literal Read ch 3 equals the quoted title
  // in the note, so nothing is written and the title's odd spacing survives. The target is given
  // as an id here, and the outcome still reports the resolved path.
  auto out = set("task_0123456789",
                 {{"status", "done"}, {"tags", "[a, b]"}, {"title", "Read ch 3"}}, student());
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_TRUE(out->changed.empty());
  EXPECT_TRUE(out->records.empty());
  EXPECT_EQ(out->rel_path, "tasks/read-ch-3.md");
  EXPECT_EQ(get("tasks/read-ch-3.md"), kTask);
  EXPECT_EQ(record_count(), 0u);
}

TEST_F(SetNoteFields, NewKeyGoesBeforeTheClosingLineAndOtherBytesStay) {
  auto out =
      set("tasks/read-ch-3.md", {{"estimate", "3"}, {"title", "\"Read chapter 3\""}}, student());
  ASSERT_TRUE(out.has_value()) << out.error().text();
  // The title is replaced on its own line, which also reduces the three spaces after its colon to
  // one, while estimate, which the note lacked, becomes the last frontmatter line.
  EXPECT_EQ(get("tasks/read-ch-3.md"),
            "---\r\n"
            "id: task_0123456789\r\n"
            "# the student's own comment\r\n"
            "title: \"Read chapter 3\"\r\n"
            "status: done\r\n"
            "tags: [a, b]\r\n"
            "effort_hours: 1\r\n"
            "importance: 2\r\n"
            "estimate: 3\r\n"
            "---\r\n"
            "\r\n"
            "Body line  \r\n"
            "title: not a field\r\n");
  auto recs = records();
  ASSERT_EQ(recs.size(), 2u);
  // The sequence number is taken from the record itself, so the test fixes every other key without
  // depending on the numbering. A field the note did not have is recorded with old null, and the
  // literal 3 is recorded as a number, not as text.
  EXPECT_EQ(
      canonical_json(recs[0]),
      "{\"actor\": \"student\", \"device\": \"DESK-7\", \"evidence\": null, \"field\": "
      "\"estimate\", \"id\": \"task_0123456789\", \"new\": 3, \"old\": null, \"op\": \"set\", "
      "\"path\": \"tasks/read-ch-3.md\", \"run_id\": null, \"seq\": " +
          canonical_json(recs[0]["seq"]) +
          ", \"ts\": \"2026-03-04T03:05:09.042Z\", \"via\": \"cli\"}");
  EXPECT_EQ(recs[1]["old"], "Read ch 3");
  EXPECT_EQ(recs[1]["new"], "Read chapter 3");
  // The outcome keeps the literals as given, quotes included, whereas the records above hold the
  // parsed values.
  EXPECT_EQ(out->changed,
            (std::vector<notes::FieldPair>{{"estimate", "3"}, {"title", "\"Read chapter 3\""}}));
  EXPECT_EQ(out->records.size(), 2u);
}

TEST_F(SetNoteFields, TwoPairsForOneFieldAreBothComparedWithTheNoteAsRead) {
  // The second record's old value is done, not open, because neither pair sees the other's effect.
  // In the file the later pair wins.
  auto out = set("tasks/read-ch-3.md", {{"status", "open"}, {"status", "waiting"}}, student());
  ASSERT_TRUE(out.has_value()) << out.error().text();
  auto recs = records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0]["old"], "done");
  EXPECT_EQ(recs[0]["new"], "open");
  EXPECT_EQ(recs[1]["old"], "done");
  EXPECT_EQ(recs[1]["new"], "waiting");
  EXPECT_NE(get("tasks/read-ch-3.md").find("\r\nstatus: waiting\r\n"), std::string::npos);
}

// Every refusal happens before anything is journaled, and leaves the note as it was.
TEST_F(SetNoteFields, RefusalsWriteNoRecordAndLeaveTheNote) {
  // Three notes whose shape rules out a line edit: a judgment spread over several lines, a text
  // without frontmatter, and a list with one item per line.
  put("tasks/block.md", "---\nid: task_1111111111\njudgment:\n  actor: x\n---\n");
  put("tasks/plain.md", "no frontmatter here\n");
  put("tasks/list.md", "---\ntags:\n- a\n- b\n---\n");
  struct Case {
    std::string target;
    std::vector<notes::FieldPair> pairs;
    vault::WriteCtx ctx;
    std::string message;
  };
  // Messages are matched as prefixes, since some go on with the parser's own words or a path. The
  // case for tasks/nowhere.md shows the order of checks: no such note was put there, yet the line
  // break in the value is what gets reported, so pairs are checked before the target is resolved.
  // In the #x case the new line would read as a YAML comment, so the text still parses but the
  // field is missing when read back.
  const std::vector<Case> cases = {
      {"tasks/read-ch-3.md",
       {{"title", "a\rb"}},
       student(),
       "title: a frontmatter value must not contain a line break"},
      {"tasks/nowhere.md",
       {{"title", "x\ny"}},
       student(),
       "title: a frontmatter value must not contain a line break"},
      {"tasks/read-ch-3.md",
       {{"a\nstatus", "x"}},
       student(),
       "a\\x0astatus: a field name must not contain a line break or control character"},
      {"tasks/read-ch-3.md", {{"", "x"}}, student(), "a field name must not be empty"},
      {"tasks/read-ch-3.md",
       {{"status ", "x"}},
       student(),
       "status : a field name must not begin or end with white space"},
      {"tasks/read-ch-3.md",
       {{"status", "x"}},
       vault::new_write_ctx("orlet", "cli"),
       "config/actor.yaml: this vault's human is student, so a write as orlet is refused (one "
       "account writes one token)"},
      {"tasks/block.md",
       {{"status", "x"}},
       student(),
       "judgment block is not a single-line flow mapping; engine.write only writes single-line "
       "flow mappings"},
      {"tasks/plain.md", {{"status", "x"}}, student(), "tasks/plain.md has no frontmatter"},
      {"tasks/list.md",
       {{"tags", "[c]"}},
       student(),
       "tags: Brisol can only edit a list written on one line"},
      {"tasks/read-ch-3.md",
       {{"tags", "[a, b"}},
       student(),
       "tags: the literal [a, b would leave the frontmatter of tasks/read-ch-3.md unreadable "
       "(yaml: "},
      {"tasks/read-ch-3.md",
       {{"title", "a: b"}},
       student(),
       "title: the literal a: b would leave the frontmatter of tasks/read-ch-3.md unreadable"},
      {"tasks/read-ch-3.md",
       {{"title", "\"\xff\""}},
       student(),
       "title: the literal \"\xff\" would leave the frontmatter of tasks/read-ch-3.md unreadable"},
      {"tasks/read-ch-3.md",
       {{"#x", "1"}},
       student(),
       "#x: the literal 1 does not read back as written in tasks/read-ch-3.md; nothing was "
       "written"},
      {"task_0000000000", {{"status", "x"}}, student(), "unknown id: task_0000000000"},
      {"../outside.md", {{"status", "x"}}, student(), "target escapes the vault: "},
      {"tasks", {{"status", "x"}}, student(), "no such note: tasks"},
  };
  for (const Case& c : cases) {
    auto out = set(c.target, c.pairs, c.ctx);
    ASSERT_FALSE(out.has_value()) << c.target;
    EXPECT_TRUE(out.error().text().starts_with(c.message)) << out.error().text();
  }
  // One count covers all the cases together, so a single record from any of them fails the test.
  // Notes laid down with put are not journaled and do not disturb it.
  EXPECT_EQ(record_count(), 0u);
  EXPECT_EQ(get("tasks/read-ch-3.md"), kTask);
  EXPECT_EQ(get("tasks/list.md"), "---\ntags:\n- a\n- b\n---\n");
  EXPECT_EQ(get("tasks/plain.md"), "no frontmatter here\n");
}

TEST_F(SetNoteFields, AnUnparseableLiteralOnANullFieldChangesNothing) {
  // A key with nothing after its colon is null in YAML. On such a field the unclosed list counts
  // as no change and the set succeeds, while the same literal on kTask's filled tags is refused.
  put("tasks/n.md", "---\ntags:\n---\n");
  auto out = set("tasks/n.md", {{"tags", "[a, b"}}, student());
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_TRUE(out->changed.empty());
  EXPECT_EQ(record_count(), 0u);
}

TEST_F(SetNoteFields, AJudgedAgentWriteIsHeldAfterTheStudentSetTheField) {
  student_sets_effort_and_importance();
  // Counted after the student's set, which adds two records of its own.
  const std::size_t before = record_count();
  auto out = set("tasks/read-ch-3.md", {{"effort_hours", "5"}}, agent(), judged(false));
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_TRUE(out->changed.empty());
  // A held field is not an error: the set succeeds, and the reason names who set the field and
  // when, with the time of the student's record.
  EXPECT_EQ(out->held.at("effort_hours"),
            "judge-once: effort_hours set by student at 2026-03-04T03:05:09.042Z");
  EXPECT_EQ(record_count(), before);
  EXPECT_FALSE(out->proposal.has_value());
}

TEST_F(SetNoteFields, TheStampListsOnlyTheJudgedFieldsWritten) {
  notes::SetOptions o = judged(false);
  o.inputs = YamlValue::mapping({{YamlValue::string("source"), YamlValue::string("syllabus")}});
  // Title is not among the judged fields of a task, so the agent's change to it is written but
  // left out of the stamp's fields list.
  auto out = set("tasks/read-ch-3.md", {{"effort_hours", "4"}, {"title", "\"New\""}}, agent(), o);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  const std::string stamp =
      "{actor: 'agent:brisol.judge', at: '2026-03-04T03:05:09.042Z', fields: [effort_hours], "
      "inputs: {source: syllabus}, run_id: run-1}";
  EXPECT_EQ(out->changed, (std::vector<notes::FieldPair>{
                              {"effort_hours", "4"}, {"title", "\"New\""}, {"judgment", stamp}}));
  auto recs = records();
  // One record for each of the two fields, then one for the stamp. Its old value is null because
  // the note had no judgment line, and its new value is journaled as an object rather than as the
  // one-line literal.
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[2]["field"], "judgment");
  EXPECT_EQ(recs[2]["old"], nullptr);
  EXPECT_EQ(recs[2]["new"]["fields"], JsonValue::array({"effort_hours"}));
  EXPECT_EQ(recs[2]["run_id"], "run-1");
  EXPECT_NE(get("tasks/read-ch-3.md").find("\r\njudgment: " + stamp + "\r\n---\r\n"),
            std::string::npos);
}

TEST_F(SetNoteFields, TheStudentsOwnJudgedWriteIsAppliedWithoutAStamp) {
  student_sets_effort_and_importance();
  // Judge-once holds back agents, not the student: the earlier hand-set value gives way even with
  // judged on, and no judgment pair follows the field in the changed list.
  auto out = set("tasks/read-ch-3.md", {{"effort_hours", "6"}}, student(), judged(false));
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_EQ(out->changed, (std::vector<notes::FieldPair>{{"effort_hours", "6"}}));
  EXPECT_TRUE(out->held.empty());
}

TEST_F(SetNoteFields, ProposeFromNullIsHeld) {
  put("tasks/n.md", "---\nid: task_2222222222\neffort_hours: 1\n---\n");
  // Setting 1 to null is a real change, so it is journaled as the student's own. The agent's later
  // value is then held even with propose on, because an amend card has to state a value to change
  // from.
  ASSERT_TRUE(set("tasks/n.md", {{"effort_hours", "null"}}, student()).has_value());
  auto out = set("tasks/n.md", {{"effort_hours", "3"}}, agent(), judged(true));
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_EQ(out->held.at("effort_hours"), "judge-once: cannot propose from null");
  EXPECT_FALSE(out->proposal.has_value());
}

TEST_F(SetNoteFields, ProposeWritesOneCardAndHoldsARepeatAsPending) {
  student_sets_effort_and_importance();
  notes::SetOptions o = judged(true);
  o.evidence = JsonValue::object({{"source", "syllabus"}});
  // These two inputs reappear as lines of the card itself, below created_by.
  o.inputs = YamlValue::mapping({{YamlValue::string("judgment_id"), YamlValue::string("j-9")},
                                 {YamlValue::string("judgment_kind"), YamlValue::string("task")}});
  auto out = set("tasks/read-ch-3.md", {{"effort_hours", "3"}, {"importance", "4"}}, agent(), o);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  ASSERT_TRUE(out->proposal.has_value());
  // The entropy stream is pinned: the suffix comes from the first id drawn, the card's own id
  // from the second.
  EXPECT_EQ(*out->proposal, "approvals/amend-read-ch-3-020304.md");
  // The card is the only thing written: both fields are held, so the task note gets neither new
  // values nor a stamp.
  EXPECT_TRUE(out->changed.empty());
  // The from values are the student's 2 and 3, not kTask's originals. The dates read 2026-03-03
  // although the clock stands at 2026-03-04T03:05:09Z, since they are local days in the fake
  // platform's zone, where the date has not yet turned.
  EXPECT_EQ(get("approvals/amend-read-ch-3-020304.md"),
            "---\r\n"
            "type: approval\r\n"
            "kind: amend\r\n"
            "title: Re-proposed effort_hours, importance for Read ch 3\r\n"
            "status: pending\r\n"
            "target: tasks/read-ch-3.md\r\n"
            "target_id: task_0123456789\r\n"
            "proposed_at: 2026-03-03\r\n"
            "first_proposed_at: 2026-03-03\r\n"
            "expires: null\r\n"
            "snooze_until: null\r\n"
            "created_by: agent:brisol.judge\r\n"
            "judgment_id: j-9\r\n"
            "judgment_kind: task\r\n"
            "changes:\r\n"
            "  effort_hours:\r\n"
            "    from: 2\r\n"
            "    to: 3\r\n"
            "  importance:\r\n"
            "    from: 3\r\n"
            "    to: 4\r\n"
            "id: appr_0506070809\r\n"
            "---\r\n"
            "\r\n"
            "**Why proposed:** agent:brisol.judge re-judged effort_hours, importance; the student "
            "had set them by hand, so this is a proposal (judge-once rule). Evidence: "
            "{\"source\": \"syllabus\"}\r\n"
            "\r\n"
            "```meta-bind-button\r\n"
            "label: Approve\r\n"
            "style: primary\r\n"
            "action:\r\n"
            "  type: updateMetadata\r\n"
            "  bindTarget: status\r\n"
            "  evaluate: false\r\n"
            "  value: approved\r\n"
            "```\r\n"
            "\r\n"
            "```meta-bind-button\r\n"
            "label: Reject\r\n"
            "style: destructive\r\n"
            "action:\r\n"
            "  type: updateMetadata\r\n"
            "  bindTarget: status\r\n"
            "  evaluate: false\r\n"
            "  value: rejected\r\n"
            "```\r\n");
  auto recs = records();
  // The last record belongs to the new card, not to the task, and carries the evidence passed in
  // the options.
  EXPECT_EQ(recs.back()["op"], "create");
  EXPECT_EQ(recs.back()["path"], "approvals/amend-read-ch-3-020304.md");
  EXPECT_EQ(recs.back()["evidence"], JsonValue::object({{"source", "syllabus"}}));
  // The note itself is untouched by the proposal.
  EXPECT_NE(get("tasks/read-ch-3.md").find("effort_hours: 2\r\n"), std::string::npos);

  const std::size_t before = record_count();
  // The pairs come in the opposite order this time, and each is still matched to the pending card,
  // so a repeat does not pile up a second one.
  auto again = set("tasks/read-ch-3.md", {{"importance", "4"}, {"effort_hours", "3"}}, agent(), o);
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_FALSE(again->proposal.has_value());
  EXPECT_EQ(again->held.at("effort_hours"),
            "judge-once: proposal already pending (amend-read-ch-3-020304.md)");
  EXPECT_EQ(again->held.at("importance"),
            "judge-once: proposal already pending (amend-read-ch-3-020304.md)");
  EXPECT_EQ(record_count(), before);
}

TEST_F(SetNoteFields, TheFormForBorrowedTextsWritesAndRefusesAsTheSetDoes) {
  const std::vector<std::pair<std::string_view, std::string_view>> pairs = {{"status", "open"}};
  auto done =
      notes::set_note_fields_cloned(vault(), "tasks/read-ch-3.md", pairs, student(), journal_);
  ASSERT_TRUE(done.has_value()) << done.error().text();
  EXPECT_EQ(record_count(), 1u);
  // A refusal must read the same as through the plain form, down to the message.
  const std::vector<std::pair<std::string_view, std::string_view>> bad = {{"status", "a\nb"}};
  auto refused =
      notes::set_note_fields_cloned(vault(), "tasks/read-ch-3.md", bad, student(), journal_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "status: a frontmatter value must not contain a line break");
}

// The batch form sets each note as a single set would: refusals and unchanged notes stand alone,
// and the notes that change are written with one record each.
TEST_F(SetNoteFields, ABatchSetsEachNoteAsASingleSetWould) {
  BRISOL_SKIP_ON_WINDOWS(::brisol::testing::kNoSymlinksOnWindows);
  std::string other(kTask);
  // The new id is as long as the 15 characters it replaces, and the rest equals kTask. Setting
  // status to done on this note is therefore the batch's unchanged case.
  other.replace(other.find("task_0123456789"), 15, "task_9876543210");
  put("tasks/other.md", other);
  put("tasks/third.md", "---\ntitle: third\n---\n");
  // Keep the braces: WriteEnv holds references, and in brace initialisation a temporary bound to a
  // reference member lives as long as env, which parentheses would not give.
  const notes::WriteEnv env{vault(), student(), journal_};
  // An empty batch touches nothing, not even the writer's lock file.
  EXPECT_TRUE(notes::try_set_fields_of_notes(env, {}).empty());
  EXPECT_FALSE(fs::exists(at("state")));
  using Pairs = std::vector<std::pair<std::string_view, std::string_view>>;
  // tasks/third.md appears twice so that a refused edit is followed by a good one on the same
  // note: the refusal must not spoil the later edit.
  const std::vector<notes::NoteFieldEdit> edits = {
      {at("tasks/read-ch-3.md"), Pairs{{"status", "open"}}},
      {at("tasks/missing.md"), Pairs{{"status", "open"}}},
      {at("tasks/other.md"), Pairs{{"status", "done"}}},
      {at("tasks/third.md"), Pairs{{"status", "a\nb"}}},
      {at("tasks/third.md"), Pairs{{"importance", "3"}, {"status", "open"}}},
      // Named again, and through a link: each later edit builds on the earlier ones.
      {at("tasks/read-ch-3.md"), Pairs{{"importance", "5"}}},
      {at("tasks/alias.md"), Pairs{{"effort_hours", "4"}}},
  };
  // The link's target is relative to the tasks folder, so the last edit lands in the same file as
  // the first and sixth.
  fs::create_symlink("read-ch-3.md", at("tasks/alias.md"));
  const auto failed = error_texts(notes::try_set_fields_of_notes(env, edits));
  ASSERT_EQ(failed.size(), edits.size());
  EXPECT_EQ(failed[0], std::nullopt);
  // The same edit is run as a single set, so the batch is held to the single set's exact error
  // text without spelling it out here.
  const auto single = notes::set_note_fields_cloned(vault(), "tasks/missing.md", edits[1].pairs,
                                                    student(), journal_);
  ASSERT_FALSE(single.has_value());
  EXPECT_EQ(failed[1], single.error().text());
  EXPECT_EQ(failed[2], std::nullopt);
  EXPECT_EQ(failed[3], "status: a frontmatter value must not contain a line break");
  EXPECT_EQ(failed[4], std::nullopt);
  EXPECT_EQ(failed[5], std::nullopt);
  EXPECT_EQ(failed[6], std::nullopt);

  // Three separate edits have to meet in this one text. If any of them had started from the note
  // as it was on disk, it would have undone the ones before it.
  std::string expected(kTask);
  expected.replace(expected.find("status: done"), 12, "status: open");
  expected.replace(expected.find("effort_hours: 1"), 15, "effort_hours: 4");
  expected.replace(expected.find("importance: 2"), 13, "importance: 5");
  // The write goes through to the linked note; replacing the path itself would have turned the
  // link into a plain file.
  EXPECT_TRUE(fs::is_symlink(at("tasks/alias.md")));
  EXPECT_EQ(get("tasks/read-ch-3.md"), expected);
  EXPECT_EQ(get("tasks/other.md"), other);
  // This note was put with LF line ends and comes back with CRLF throughout. Its new keys follow
  // in the order of the pairs.
  EXPECT_EQ(get("tasks/third.md"),
            "---\r\ntitle: third\r\nimportance: 3\r\nstatus: open\r\n---\r\n");
  const auto written = records();
  // Edit 0 gives one record, edit 4 gives two, edits 5 and 6 one each; the missing, unchanged and
  // refused edits give none.
  ASSERT_EQ(written.size(), 5u);
  EXPECT_EQ(written[0].at("path"), "tasks/read-ch-3.md");
  EXPECT_EQ(written[0].at("old"), "done");
  EXPECT_EQ(written[1].at("path"), "tasks/third.md");
  EXPECT_EQ(written[1].at("field"), "importance");
  EXPECT_EQ(written[2].at("field"), "status");
  EXPECT_EQ(written[3].at("old"), 2);
  EXPECT_EQ(written[3].at("new"), 5);
  EXPECT_EQ(written[4].at("old"), 1);
  // No dot-named file may remain in the folder, as a leftover from writing the new texts before
  // they take their place.
  EXPECT_TRUE(std::none_of(fs::directory_iterator(at("tasks")), fs::directory_iterator(),
                           [](const auto& e) { return e.path().filename().native()[0] == '.'; }));
}

// A clock that moves on at every look from the thread that made it, where a batch stamps its
// records; other threads see the time it has reached. Notes read ahead on the cores then cannot
// move the clock by an amount that depends on how the threads ran.
class TickingPlatform : public platform::FakePlatform {
 public:
  std::chrono::system_clock::time_point now() override {
    // Threads other than the owner read the counter without moving it, so the number of their
    // looks has no effect on the times stamped.
    if (std::this_thread::get_id() != owner_) {
      return clock + std::chrono::milliseconds(ticks_.load());
    }
    // fetch_add returns the count before the step: the first look gives the starting time, the
    // next one a millisecond more, so no two looks from the owner are equal.
    return clock + std::chrono::milliseconds(ticks_.fetch_add(1));
  }

 private:
  // Set when the object is built, so it must be built on the thread that calls the batch.
  const std::thread::id owner_ = std::this_thread::get_id();
  // Atomic because reading threads may load it while the owner steps it.
  std::atomic<std::int64_t> ticks_{0};
};

// A batch large enough to be read and planned on several threads, and in more than one stretch,
// still journals its records in the order of its notes, each stamped as it is appended (the
// journal's times rise with its lines), and names a note twice as a single set would.
TEST_F(SetNoteFields, AWideBatchJournalsInNoteOrderWithRisingTimes) {
  TickingPlatform ticking;
  ticking.clock = fake_.clock;
  ticking.zone = fake_.zone;
  ticking.environment = fake_.environment;
  // Declared after ticking, so it is destroyed first and the clock outlives its time as the
  // platform in force.
  const platform::ScopedPlatform scope(ticking);
  constexpr int kNotes = 1100;
  using Pairs = std::vector<std::pair<std::string_view, std::string_view>>;
  std::vector<notes::NoteFieldEdit> edits;
  for (int i = 0; i < kNotes; ++i) {
    const std::string rel = fmt::format("tasks/n{:04}.md", i);
    put(rel, fmt::format("---\ntitle: note {}\nstatus: open\n---\nbody {}\n", i, i));
    // Every third note is given the status it already has, which mixes unchanged notes in among
    // the changed ones.
    edits.push_back({at(rel), Pairs{{"status", i % 3 == 0 ? "open" : "done"}}});
  }
  // The unclosed list makes the frontmatter unreadable, so this edit must fail alone, between good
  // edits.
  put("tasks/broken.md", "---\ntitle: [unclosed\n---\n");
  edits.push_back({at("tasks/broken.md"), Pairs{{"status", "done"}}});
  // Named again at the end: the edit builds on the first one's text.
  edits.push_back({at("tasks/n0001.md"), Pairs{{"importance", "4"}}});
  const auto failed = error_texts(
      notes::try_set_fields_of_notes(notes::WriteEnv{vault(), student(), journal_}, edits));
  ASSERT_EQ(failed.size(), edits.size());
  for (int i = 0; i < kNotes; ++i) EXPECT_EQ(failed[i], std::nullopt) << i;
  EXPECT_NE(failed[kNotes], std::nullopt);
  EXPECT_EQ(failed[kNotes + 1], std::nullopt);

  const auto written = records();
  // Every note but each third changes; n001 twice.
  ASSERT_EQ(written.size(), static_cast<std::size_t>(kNotes - (kNotes + 2) / 3 + 1));
  // Walks the records in step with the changed notes, so a record out of note order shows up at
  // its index.
  std::size_t next = 0;
  for (int i = 0; i < kNotes; ++i) {
    if (i % 3 == 0) continue;
    EXPECT_EQ(written[next].at("path"), fmt::format("tasks/n{:04}.md", i));
    EXPECT_EQ(written[next].at("new"), "done");
    ++next;
  }
  EXPECT_EQ(written.back().at("path"), "tasks/n0001.md");
  EXPECT_EQ(written.back().at("field"), "importance");
  for (std::size_t k = 1; k < written.size(); ++k) {
    // The timestamps are UTC texts of fixed width, so comparing them as strings compares times.
    // The test is strict: two records sharing one look at the clock would fail it.
    EXPECT_LT(written[k - 1].at("ts").get<std::string>(), written[k].at("ts").get<std::string>())
        << k;
  }
  EXPECT_EQ(get("tasks/n0001.md"),
            "---\r\ntitle: note 1\r\nstatus: done\r\nimportance: 4\r\n---\r\nbody 1\r\n");
  // An unchanged note keeps even its LF line ends, the sign that it was not rewritten.
  EXPECT_EQ(get("tasks/n0003.md"), "---\ntitle: note 3\nstatus: open\n---\nbody 3\n");
}

// A wide batch journals its records a stretch of notes at a time. When a later stretch cannot be
// appended (its records fall on a new day, whose file cannot be made), the notes whose records
// went out before are not written either: every note stays as it was, each edit fails, and no
// text written ahead stays behind.
TEST_F(SetNoteFields, AWideBatchWhoseLaterRecordsCannotBeAppendedWritesNoNote) {
  TickingPlatform ticking;
  // The clock starts at 23:59:59.700, 300 ms before midnight UTC. Each look by the batch's thread
  // adds 1 ms, so stamping 700 records is certain to run over into 5 March.
  ticking.clock = std::chrono::sys_days{std::chrono::March / 4 / 2026} + std::chrono::hours(23) +
                  std::chrono::minutes(59) + std::chrono::seconds(59) +
                  std::chrono::milliseconds(700);
  ticking.zone = fake_.zone;
  ticking.environment = fake_.environment;
  const platform::ScopedPlatform scope(ticking);
  // A directory under the name of the next day's journal file makes opening that file for
  // appending fail, while the file for 4 March can still be written.
  fs::create_directories(at("state/journal/2026-03-05.jsonl"));
  constexpr int kNotes = 700;
  using Pairs = std::vector<std::pair<std::string_view, std::string_view>>;
  std::vector<notes::NoteFieldEdit> edits;
  for (int i = 0; i < kNotes; ++i) {
    const std::string rel = fmt::format("tasks/n{:04}.md", i);
    put(rel, fmt::format("---\ntitle: note {}\nstatus: open\n---\n", i));
    edits.push_back({at(rel), Pairs{{"status", "done"}}});
  }
  const auto failed = error_texts(
      notes::try_set_fields_of_notes(notes::WriteEnv{vault(), student(), journal_}, edits));
  ASSERT_EQ(failed.size(), edits.size());
  for (int i = 0; i < kNotes; ++i) {
    // Notes whose records did reach the journal fail too, so a journal record alone does not prove
    // that its note was changed.
    ASSERT_TRUE(failed[i].has_value()) << i;
    EXPECT_TRUE(failed[i]->starts_with("io: ")) << *failed[i];
    EXPECT_EQ(get(fmt::format("tasks/n{:04}.md", i)),
              fmt::format("---\ntitle: note {}\nstatus: open\n---\n", i));
  }
  // The failure came after some stretches had gone out: their records are in the day before.
  const std::size_t journaled = records().size();
  // More than none shows the failure was not at the first append; fewer than all shows that the
  // batch stopped before the end.
  EXPECT_GT(journaled, 0u);
  EXPECT_LT(journaled, static_cast<std::size_t>(kNotes));
  EXPECT_TRUE(std::none_of(fs::directory_iterator(at("tasks")), fs::directory_iterator(),
                           [](const auto& e) { return e.path().filename().native()[0] == '.'; }));
}

TEST(JudgmentLiteral, JudgedFieldsAndTheOneLineStamp) {
  // The sizes and first entry pin the lists themselves: a prefix with an empty list, such as info,
  // has no field that judge-once could hold.
  EXPECT_EQ(notes::judged_fields("task").size(), 6u);
  EXPECT_EQ(notes::judged_fields("appr").front(), "kind");
  EXPECT_TRUE(notes::judged_fields("info").empty());
  // run_id and inputs are left at their defaults, which come out as null and an empty mapping
  // instead of being dropped. The literal's keys are in alphabetical order, not in the order of
  // the struct.
  notes::JudgmentStamp stamp;
  stamp.actor = "agent:x";
  stamp.at = "2026-03-04T03:05:09.042Z";
  stamp.fields = {"course", "domain"};
  auto literal = notes::render_judgment_literal(notes::judgment_stamp_mapping(stamp));
  ASSERT_TRUE(literal.has_value());
  EXPECT_EQ(*literal,
            "{actor: 'agent:x', at: '2026-03-04T03:05:09.042Z', fields: [course, domain], inputs: "
            "{}, run_id: null}");
}

}  // namespace
}  // namespace brisol::writer_test

namespace brisol::writer_test {
namespace {

// A journal that cannot be appended to stops every writer before the vault changes.
TEST_F(SetNoteFields, AFailedJournalAppendLeavesEveryFileUntouched) {
  // With a plain file at this path the journal folder cannot be made, so every append fails
  // whatever the day.
  put("state/journal", "a file where the journal folder should be");
  auto set_out = set("tasks/read-ch-3.md", {{"status", "open"}}, student());
  ASSERT_FALSE(set_out.has_value());
  EXPECT_EQ(set_out.error().kind, vault::WriteErrorKind::Failed);
  EXPECT_TRUE(set_out.error().text().starts_with("io: ")) << set_out.error().text();
  EXPECT_EQ(get("tasks/read-ch-3.md"), kTask);

  // Creating, archiving, moving and appending have to meet the same failure, each before it
  // touches a file.
  auto created =
      notes::create_note(vault(), "tasks/new.md", "---\na: 1\n---\n", student(), journal_);
  ASSERT_FALSE(created.has_value());
  EXPECT_FALSE(fs::exists(at("tasks/new.md")));
  auto archived = notes::delete_note(vault(), "tasks/read-ch-3.md", student(), journal_);
  ASSERT_FALSE(archived.has_value());
  auto moved = notes::move_note(vault(), "tasks/read-ch-3.md", "tasks/b.md", student(), journal_);
  ASSERT_FALSE(moved.has_value());
  auto appended = notes::append_note_body(vault(), "tasks/read-ch-3.md", "x", student(), journal_);
  ASSERT_FALSE(appended.has_value());
  const std::vector<std::pair<std::string_view, std::string_view>> pairs = {{"status", "open"}};
  // The batch reports the failure in the edit's own slot, with the same io: prefix as the single
  // set.
  const auto batch = error_texts(
      notes::try_set_fields_of_notes(notes::WriteEnv{vault(), student(), journal_},
                                     {{notes::NoteFieldEdit{at("tasks/read-ch-3.md"), pairs}}}));
  ASSERT_EQ(batch.size(), 1u);
  ASSERT_TRUE(batch[0].has_value());
  EXPECT_TRUE(batch[0]->starts_with("io: ")) << *batch[0];
  // Checked once after all the attempts on this note, so a change by any one of them would show.
  EXPECT_EQ(get("tasks/read-ch-3.md"), kTask);
  // An archive folder may have been made by the failed delete, but nothing may have been put into
  // it.
  EXPECT_FALSE(fs::exists(at("archive")) && !fs::is_empty(at("archive")));
}

}  // namespace
}  // namespace brisol::writer_test
