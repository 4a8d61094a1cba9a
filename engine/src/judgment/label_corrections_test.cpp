/*
 * Follows the label pass from the table of answers that count, through collecting cards in a
 * temporary vault, to sending batches to a fake service. The Labels fixture shares one vault,
 * journal, client and hand-moved clock. Cards are mostly filed by an agent and answered in a
 * separate write, so the journal holds who set the status and when. The clock fixes answer times,
 * stamp times and the time budget. Each sending test sends twice, to show that stamped cards are
 * not sent again and unsent ones are picked up later.
 */
#include "judgment/label_corrections.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notes/note_create.hpp"
#include "notes/note_ops.hpp"
#include "notes/note_writer.hpp"
#include "support/fake_service.hpp"
#include "support/stepped_platform.hpp"
#include "support/support.hpp"
#include "text/canonical_json.hpp"
#include "text/literals.hpp"

namespace brisol::judgment {
namespace {

using namespace std::chrono;
using testing::FakeReply;
using testing::FakeService;
using testing::RecordedRequest;
using testing::TempDir;
using testing::write_file;
using Lines = std::vector<std::string>;

// Besides the combinations that give a label, the table holds near misses: a pending card, a
// judgment kind outside task and event, and "Rejected" with a capital, since the comparison is
// exact. An empty card kind still falls under the general rule.
TEST(LabelCorrections, WhichAnswersAreCorrections) {
  struct Case {
    std::string_view kind, status, judgment_kind;
    std::optional<CorrectionLabel> label;
  };
  const CorrectionLabel obligation{"verdict", "unsure", "obligation"};
  const CorrectionLabel drop{"verdict", "unsure", "drop"};
  const CorrectionLabel rejected{"decision", "proposed", "rejected"};
  const std::vector<Case> cases = {
      {"event-check", "executed", "event", obligation},
      {"event-check", "rejected", "event", drop},
      {"event-check", "executed", "task", std::nullopt},
      {"event-check", "pending", "event", std::nullopt},
      {"amend", "rejected", "task", rejected},
      {"task", "rejected", "event", rejected},
      {"amend", "executed", "task", std::nullopt},
      {"amend", "rejected", "mail_claim", std::nullopt},
      {"amend", "Rejected", "task", std::nullopt},
      {"", "rejected", "task", rejected},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(correction_label(c.kind, c.status, c.judgment_kind), c.label)
        << c.kind << " " << c.status << " " << c.judgment_kind;
  }
}

// Pads n to twelve digits, so each number gives a distinct id of UUID form: jid(7) ends in
// 000000000007.
std::string jid(int n) { return fmt::format("123e4567-e89b-42d3-a456-{:012}", n); }

struct Labels : ::testing::Test {
  TempDir vault;
  FakeService service;
  cloud::CloudClient client;
  platform::SteppedPlatform fake;
  // Filled in SetUp once the clock is set. Being declared after fake, it is destroyed first, while
  // the platform it was given still exists.
  std::optional<platform::ScopedPlatform> scope;
  journal::Journal journal;
  // This run id is looked for later in the journal line left by a stamp.
  EnrichOptions options{.run_id = "r9"};
  const vault::WriteCtx student{"student", "cli", std::nullopt};
  const vault::WriteCtx agent{"agent:brisol.enrich", "cli", std::nullopt};

  void SetUp() override {
    fake.clock = sys_days{year{2026} / 3 / 4} + 15h;
    scope.emplace(fake);
    client.api_base = service.base_url();
    // Names student as the human actor, so a status set under that name counts as the student's
    // answer and one set by agent:brisol.enrich does not.
    write_file(vault / "config/actor.yaml", "human_actor: student\n");
    journal = journal::journal_open(vault.path());
  }
  // A judged card filed by the engine, pending an answer.
  void card(std::string_view rel, std::string_view id, std::string_view kind,
            std::string_view judgment_kind, std::string_view judgment_id,
            std::string_view extra = "") {
    const std::string text = fmt::format(
        "---\nid: {}\ntype: approval\nkind: {}\ntitle: \"Card {}\"\nstatus: pending\n"
        "judgment_id: {}\njudgment_kind: {}\n{}---\nBody.\n",
        id, kind, id, judgment_id, judgment_kind, extra);
    ASSERT_TRUE(notes::create_note(vault.path(), rel, text, agent, journal)) << rel;
  }
  // The actor in ctx matters as much as the status, since the collector asks the journal who made
  // the change.
  void answer(std::string_view rel, std::string_view status, const vault::WriteCtx& ctx) {
    const std::vector<notes::FieldPair> pairs = {{"status", string_literal(status)}};
    ASSERT_TRUE(notes::set_note_fields(vault.path(), rel, pairs, ctx, journal)) << rel;
  }
  // With 900 s by default, the time limit comes into play only where a test passes a smaller
  // value.
  Lines send(nanoseconds left = 900s) {
    return send_label_corrections(vault.path(), client, options, left);
  }
  std::string note(std::string_view rel) const {
    return testing::read_file(vault / std::string(rel));
  }
};

TEST_F(Labels, OnlyCardsTheStudentAnsweredAreCollectedInAnswerOrder) {
  card("approvals/a.md", "appr_00000000a1", "amend", "task", jid(1));
  card("archive/b.md", "appr_00000000b2", "event-check", "event", jid(2));
  card("approvals/c.md", "appr_00000000c3", "event-check", "task", jid(3));
  card("approvals/d.md", "appr_00000000d4", "amend", "task", jid(4));
  card("approvals/e.md", "appr_00000000e5", "amend", "task", jid(5),
       "reported_at: \"2026-03-01T10:00:00Z\"\n");
  card("approvals/f.md", "appr_00000000f6", "amend", "task", "123E4567-not-an-id");
  card("approvals/g.md", "appr_00000000a7", "amend", "event", jid(7));
  // The next two answers share the instant 15:01:00, so the id decides: appr_00000000a7 comes
  // before appr_00000000b2, although b was answered first.
  fake.clock += 1min;
  answer("archive/b.md", "executed", student);
  answer("approvals/g.md", "rejected", student);
  fake.clock -= 30s;  // recorded earlier than b although answered after it
  answer("approvals/a.md", "rejected", student);
  fake.clock += 1h;
  for (const char* rel : {"approvals/c.md", "approvals/e.md", "approvals/f.md"}) {
    answer(rel, "executed", student);
  }
  // Rejected just like a, but by the agent, so no human answer is found and the card is passed
  // over.
  answer("approvals/d.md", "rejected", agent);

  const std::vector<LabelCorrection> found = collect_label_corrections(vault.path(), journal);
  Lines summary;
  for (const LabelCorrection& c : found) {
    summary.push_back(fmt::format("{} {} {} {} {} {}", c.path, c.ts, c.item_id, c.label.field,
                                  c.label.theirs, c.judgment_kind));
  }
  EXPECT_EQ(summary,
            (Lines{"approvals/a.md 2026-03-04T15:00:30.000Z appr_00000000a1 decision rejected task",
                   "approvals/g.md 2026-03-04T15:01:00.000Z appr_00000000a7 decision rejected "
                   "event",
                   "archive/b.md 2026-03-04T15:01:00.000Z appr_00000000b2 verdict obligation "
                   "event"}));
  ASSERT_FALSE(found.empty());
  // Canonical JSON sorts its keys, so the expected text is alphabetical however the entry was
  // built. The kind reads "approval" although the card's own kind is amend.
  EXPECT_EQ(canonical_json(label_correction_json(found[0])),
            R"({"field": "decision", "item_id": "appr_00000000a1", "judgment_id": ")" + jid(1) +
                R"(", "judgment_kind": "task", "kind": "approval", "ours": "proposed", )"
                R"("theirs": "rejected", "ts": "2026-03-04T15:00:30.000Z"})");
}

TEST_F(Labels, SentCardsAreStampedOnceAndTheRepliesCountsReported) {
  card("approvals/a.md", "appr_00000000a1", "amend", "task", jid(1));
  card("approvals/b.md", "appr_00000000b2", "event-check", "event", jid(2));
  answer("approvals/a.md", "rejected", student);
  answer("approvals/b.md", "rejected", student);
  // Both counts are taken from the reply as they stand and shown beside the number sent, which
  // stays 2.
  service.reply("/telemetry", FakeReply::json(JsonValue{{"unowned", 2}, {"refused", 1}}));
  // Moves the clock to 15:05, so the stamp can be told apart from the answers given at 15:00.
  fake.clock += 5min;
  EXPECT_EQ(send(), (Lines{"labels: sent 2, 2 not accepted (judgment not on this account), 1 "
                           "refused (labels nothing)"}));
  ASSERT_EQ(service.requests().size(), 1u);
  const JsonValue body = JsonValue::parse(service.requests()[0].body);
  EXPECT_EQ(body["events"], JsonValue::array());
  ASSERT_EQ(body["corrections"].size(), 2u);
  // Both answers carry the same time, so the ids order them and index 1 is b, the rejected
  // event-check whose label is drop.
  EXPECT_EQ(body["corrections"][1]["theirs"], "drop");
  for (const char* rel : {"approvals/a.md", "approvals/b.md"}) {
    EXPECT_NE(note(rel).find("reported_at: \"2026-03-04T15:05:00Z\"\r\n"), std::string::npos)
        << note(rel);
  }
  const Lines journal_lines = testing::journal_lines_of(vault.path());
  // The last journal line comes from stamping the last card; it shows the pass writing under its
  // own actor, with the run id from the options.
  EXPECT_NE(journal_lines.back().find("\"actor\": \"agent:brisol.labels\""), std::string::npos);
  EXPECT_NE(journal_lines.back().find("\"run_id\": \"r9\""), std::string::npos);

  // Both cards are now stamped, so the second call finds nothing, returns no line and makes no
  // request.
  EXPECT_EQ(send(), (Lines{}));
  EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(Labels, AFailedBatchLeavesItsCardsForALaterRun) {
  card("approvals/a.md", "appr_00000000a1", "amend", "task", jid(1));
  answer("approvals/a.md", "rejected", student);
  service.reply("/telemetry", FakeReply::json(JsonValue{{"error", "down"}}, 503));
  EXPECT_EQ(send(), (Lines{"labels: not sent (the service refused (HTTP 503: down))"}));
  // The card is left without a stamp, which is what lets the next call send it.
  EXPECT_EQ(note("approvals/a.md").find("reported_at"), std::string::npos);
  service.reply("/telemetry", FakeReply::json(JsonValue::object()));
  EXPECT_EQ(send(), (Lines{"labels: sent 1"}));
}

TEST_F(Labels, BatchesOfAHundredStopWhenTheTimeLeftWouldNotCoverAnother) {
  // Made in one batch: one by one, each create looks through every note made before it for its
  // id, which costs minutes where opening a file is slow (under Wine).
  std::vector<notes::NoteToCreate> cards;
  for (int i = 0; i < 250; ++i) {
    // The cards are created already rejected under the student's context, so the creation itself
    // is the student's answer in the journal. Ids are the index in hex, c249 getting
    // appr_00000000f9; with equal answer times, id order is therefore also file order.
    cards.push_back(
        {fmt::format("approvals/c{:03}.md", i),
         fmt::format("---\nid: appr_{:010x}\ntype: approval\nkind: amend\ntitle: \"Card\"\n"
                     "status: rejected\njudgment_id: {}\njudgment_kind: task\n---\n",
                     i, jid(i))});
  }
  for (const auto& made : notes::create_notes(vault.path(), cards, student, journal)) {
    ASSERT_TRUE(made.has_value()) << made.error().text();
  }
  std::vector<std::size_t> batch_sizes;
  // Each request uses up 60 s of fake time inside the handler, so the pass sees it at its next
  // time check.
  service.handle("/telemetry", [&](const RecordedRequest& request) {
    batch_sizes.push_back(JsonValue::parse(request.body)["corrections"].size());
    fake.advance(60s);
    return FakeReply::json(JsonValue::object());
  });
  // 150 s left: the first batch goes (0 + 120 <= 150), the second would not (60 + 120 > 150).
  EXPECT_EQ(send(150s),
            (Lines{"labels: sent 100", "labels: 150 decision(s) left for the next slot"}));
  EXPECT_EQ(batch_sizes, (std::vector<std::size_t>{100}));
  // c099 is the last card of the first batch and c100 would have opened the second, so the pair
  // marks exactly where stamping ended.
  EXPECT_NE(note("approvals/c099.md").find("reported_at"), std::string::npos);
  EXPECT_EQ(note("approvals/c100.md").find("reported_at"), std::string::npos);

  // The default 900 s covers what is left: 250 - 100 = 150 cards go as 100 and 50. The recorded
  // sizes still begin with the 100 from the first call.
  EXPECT_EQ(send(), (Lines{"labels: sent 150"}));
  EXPECT_EQ(batch_sizes, (std::vector<std::size_t>{100, 100, 50}));
}

}  // namespace
}  // namespace brisol::judgment
