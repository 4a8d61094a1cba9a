/*
 * Writes approval cards as real markdown files in a temporary vault, scans them against a fixed
 * day and checks the resulting cards, counts, budget and amendment records. Rows for amendments
 * are tested separately from records built by hand, with target notes on disk supplying the titles
 * and due dates. Dates are picked around the fixed day, so that one day more or less decides
 * whether a card is shown, deferred or expired.
 */
#include "console/decision_rows.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/support.hpp"
#include "support/test_dates.hpp"
#include "text/yaml_reader.hpp"

namespace brisol::console {
namespace {

using brisol::testing::TempDir;
using brisol::testing::write_file;

// Passed in as `today`, so the results do not depend on the clock.
constexpr Date kToday = ymd(2025, 3, 12);

class DecisionVault : public ::testing::Test {
 protected:
  // A card in approvals/ with the given frontmatter lines (after `type: approval`) and body.
  void card(std::string_view stem, std::string_view fields, std::string_view body = "") const {
    // The closing --- follows `fields` directly, so a non-empty `fields` must end with a newline.
    write_file(dir_ / "approvals" / (std::string(stem) + ".md"),
               fmt::format("---\ntype: approval\n{}---\n{}", fields, body));
  }
  ApprovalsScan scan(std::int64_t budget = 15) const {
    return scan_approvals(dir_.path(), kToday, budget);
  }
  std::vector<std::string> slugs(const Decisions& d) const {
    std::vector<std::string> out;
    for (const auto& c : d.cards) out.push_back(c.slug);
    return out;
  }
  TempDir dir_;
};

TEST_F(DecisionVault, StatusSnoozeAndExpiryDecideWhatIsACard) {
  // Snoozed until today is due again; the next card, one day later, stays deferred.
  card("snoozed-today", "status: snoozed\nkind: task\nsnooze_until: 2025-03-12\n");
  card("snoozed-later", "status: snoozed\nkind: task\nsnooze_until: 2025-03-13T09:00\n");
  // Without a date it is missing from the cards and from the deferred count alike.
  card("snoozed-never", "status: snoozed\nkind: task\n");
  // Expired yesterday and so dropped, while the next card expires later today and stays.
  card("expired", "status: pending\nkind: task\nexpires: 2025-03-11\n");
  card("expires-today", "status: pending\nkind: task\nexpires: '2025-03-12T23:00'\n");
  card("approved-cal", "status: approved\nkind: calendar-event\n");
  card("approved-task", "status: approved\nkind: task\n");
  card("rejected", "status: rejected\nkind: task\n");
  card("digest",
       "status: pending\nkind: events-digest\nevents: [a, b, c, d]\n"
       "first_proposed_at: 2025-03-01\n");
  card("note", "status: pending\nkind: task\n");
  // A note of another type and one whose frontmatter does not parse are both passed over without
  // ending the scan.
  write_file(dir_ / "approvals/not-a-card.md", "---\ntype: info\nstatus: pending\n---\n");
  write_file(dir_ / "approvals/broken.md", "---\ntype: [approval\n---\n");

  const Decisions d = scan().decisions;
  // None of the three has a proposal date, so the slug alone orders them.
  EXPECT_EQ(slugs(d), (std::vector<std::string>{"expires-today", "note", "snoozed-today"}));
  // The digest is not among these; it shows up as its 4 events below.
  EXPECT_EQ(d.pending, 3);
  EXPECT_EQ(d.deferred, 1);
  EXPECT_EQ(d.awaiting_calendar, 1);
  EXPECT_EQ(d.events_in_digest, 4);
  // The digest's proposal date still counts as the oldest.
  EXPECT_EQ(d.oldest_days, 11);
  EXPECT_EQ(d.cards[0].expires, "2025-03-12");
  EXPECT_EQ(d.cards[2].snooze_until, "2025-03-12");
  EXPECT_FALSE(d.empty_text);
}

TEST_F(DecisionVault, TheQueueIsClearOnlyWithoutCardsAndDigestEvents) {
  Decisions d = scan().decisions;
  EXPECT_EQ(d.empty_text, "Queue clear \xE2\x80\x94 nothing waiting on you.");
  // No card is proposed today, so the whole default budget of 15 is left.
  EXPECT_EQ(d.budget_remaining, 15);
  // It has a single event and no proposal date, so that event alone must keep the queue from being
  // called clear.
  card("digest", "status: pending\nkind: events-digest\nevents: [a]\n");
  d = scan().decisions;
  EXPECT_FALSE(d.empty_text);
  EXPECT_EQ(d.pending, 0);
  EXPECT_TRUE(d.cards.empty());
}

TEST_F(DecisionVault, CardsAreOrderedByProposalThenSlugWithTheirFields) {
  // The body puts a heading, a checkbox and a code fence before the first plain paragraph, and its
  // uneven spacing must collapse to one line.
  card("b-amend",
       "status: pending\nkind: amend\nid: appr_000000000b\ntitle: Move it\n"
       "first_proposed_at: 2025-03-10T08:00\ntarget: tasks/essay.md\nsource_uid: mail:1\n"
       "changes: {due: {from: '2025-03-14', to: '2025-03-13'}}\ncreated_by: mail\n"
       "from: prof@example.edu\nmail_date: '2025-03-09'\n",
       "# Heading\n\n- [ ] tick\n\n```\ncode\n```\n\n  The professor\n  moved   it.  \n\nMore.\n");
  // Has only `proposed_at`, which must serve as its date, and a body whose one paragraph begins as
  // a heading, so `why` is empty.
  card("a-task", "status: pending\nkind: task\nproposed_at: 2025-03-10\n",
       "# Only a heading\nwith its paragraph glued on\n");
  // `first_proposed_at` must win over the later `proposed_at`, giving an age of 10 days and not 2.
  card("c-old",
       "status: pending\nkind: task\nfirst_proposed_at: 2025-03-02\n"
       "proposed_at: 2025-03-10\ncreated_by: engine\nfrom: x\n");
  card("d-future", "status: pending\nkind: task\nfirst_proposed_at: 2025-03-20\n");
  // Text that is not a date counts as no date, so this card sorts first with age 0.
  card("e-none", "status: pending\nkind: task\nfirst_proposed_at: soon\n");

  const Decisions d = scan().decisions;
  // The tie on 10 March is settled by slug: the time of day on b-amend is dropped before
  // comparing, so it does not matter.
  EXPECT_EQ(slugs(d),
            (std::vector<std::string>{"e-none", "c-old", "a-task", "b-amend", "d-future"}));
  EXPECT_EQ(d.oldest_days, 10);
  const DecisionCard& none = d.cards[0];
  EXPECT_FALSE(none.first_proposed_at);
  EXPECT_EQ(none.age_days, 0);
  EXPECT_EQ(none.id, "e-none");
  EXPECT_EQ(none.title, "");
  EXPECT_TRUE(none.changes.is_null());
  EXPECT_EQ(d.cards[1].age_days, 10);
  EXPECT_FALSE(d.cards[1].from);  // only mail cards carry the mail fields
  EXPECT_EQ(d.cards[2].why, "");
  EXPECT_FALSE(d.cards[2].urgency);
  const DecisionCard& amend = d.cards[3];
  EXPECT_EQ(amend.id, "appr_000000000b");
  EXPECT_EQ(amend.title, "Move it");
  EXPECT_EQ(amend.first_proposed_at, "2025-03-10");
  // The due date moves from the 14th to the 13th, and an earlier date makes the task more urgent.
  EXPECT_EQ(amend.urgency, "increases");
  EXPECT_EQ(amend.why, "The professor moved it.");
  EXPECT_EQ(amend.target, "tasks/essay.md");
  EXPECT_EQ(amend.source_uid, "mail:1");
  EXPECT_EQ(amend.changes["due"]["to"], "2025-03-13");
  EXPECT_EQ(amend.from, "prof@example.edu");
  EXPECT_EQ(amend.mail_date, "2025-03-09");
  // A mail card that lacks one of the mail fields leaves it unset.
  EXPECT_FALSE(amend.evidence);
  EXPECT_EQ(d.cards[4].age_days, 0);  // proposed in the future: never negative
}

// A # without a space after it still counts as a heading, while a plain list item is ordinary text
// because only "- [" marks a checkbox.
TEST(DecisionWhy, TakesTheFirstPlainParagraph) {
  const struct {
    std::string_view body;
    std::string_view want;
  } cases[] = {
      {"", ""},
      {"\n\n   \n\n", ""},
      {"## Why\n\nBecause\tit is\n due.\n\nLater.", "Because it is due."},
      {"- [x] done\n- [ ] open\n\n```yaml\na: 1\n```\n\n  fine  ", "fine"},
      {"#tag first\n\nsecond", "second"},
      {"- item\n\nsecond", "- item"},
  };
  for (const auto& c : cases) EXPECT_EQ(decision_why(c.body), c.want) << c.body;
}

TEST_F(DecisionVault, AmendmentsAreRecordedAndTheBudgetCountsTodaysProposals) {
  // The empty title must give way to the stem, and the move from the 20th to the 15th increases
  // urgency.
  card("up",
       "status: pending\nkind: amend\ntitle: ''\ntarget: tasks/a.md\n"
       "changes: {due: {from: '2025-03-20', to: '2025-03-15'}}\nproposed_at: 2025-03-12\n");
  // The due date moves later, from the 10th to the 15th, which is recorded as "neutral" and so
  // counted as hidden.
  card("down",
       "status: pending\nkind: amend\ntitle: Later\ntarget: tasks/a.md\n"
       "changes: {due: {from: '2025-03-10', to: '2025-03-15'}}\nproposed_at: 2025-03-12\n");
  // A list in place of a mapping must still be recorded, with empty changes.
  card("odd",
       "status: pending\nkind: amend\nchanges: [not, a, mapping]\nurgency: neutral\n"
       "proposed_at: 2025-03-12\n");
  // An executed card in the archive still uses up today's budget, and as a digest it weighs 2.
  write_file(dir_ / "archive/old.md",
             "---\ntype: approval\nstatus: executed\nkind: events-digest\nevents: [a, b]\n"
             "proposed_at: 2025-03-12\n---\n");
  const ApprovalsScan s = scan(4);
  ASSERT_EQ(s.amendments.size(), 3u);
  // Records keep path order: down, odd, up.
  EXPECT_EQ(s.amendments[0].stem, "down");
  EXPECT_EQ(s.amendments[0].urgency, "neutral");
  EXPECT_EQ(s.amendments[0].title, "Later");
  EXPECT_EQ(s.amendments[1].stem, "odd");
  EXPECT_TRUE(s.amendments[1].changes.is_mapping());
  EXPECT_FALSE(s.amendments[1].target);
  EXPECT_EQ(s.amendments[2].urgency, "increases");
  EXPECT_EQ(s.amendments[2].title, "up");  // an empty title falls back to the file stem
  EXPECT_EQ(s.decisions.hidden_amendments, 2);
  // Three cards here and a digest of two in the archive were proposed today.
  EXPECT_EQ(s.decisions.budget_total, 4);
  EXPECT_EQ(s.decisions.budget_used, 5);
  // 4 - 5 is held at 0.
  EXPECT_EQ(s.decisions.budget_remaining, 0);
}

TEST_F(DecisionVault, AmendmentRowsShowIncreasesWithTheirDueMove) {
  // The \n is an escape inside the quoted YAML title, so the title really spans two lines and must
  // be joined into one.
  write_file(dir_ / "tasks/essay.md", "---\ntitle: \"Essay\\n  draft\"\ndue: 2025-03-12\n---\n");
  write_file(dir_ / "tasks/plain.md", "---\ndue: 2025-03-10T09:00\n---\n");
  write_file(dir_ / "config/secret.md", "---\ntitle: Secret\ndue: 2025-03-12\n---\n");
  auto record = [](std::string target, std::string title, std::string urgency,
                   std::string changes) {
    AmendmentRecord a;
    // An empty string stands for a card without a target, leaving the field unset.
    if (!target.empty()) a.target = std::move(target);
    a.title = std::move(title);
    a.urgency = std::move(urgency);
    // Built from the title so that the expected proposal path can be read off the record.
    a.stem = "card-" + a.title;
    a.changes = parse_yaml_document(changes).value_or(YamlValue::mapping());
    a.age_days = 2;
    return a;
  };
  const std::vector<AmendmentRecord> in = {
      record("tasks/essay.md", "stale", "increases",
             "{due: {from: '2025-03-10', to: '2025-03-14'}}"),
      record("tasks/essay.md", "hidden", "decreases",
             "{due: {from: '2025-03-10', to: '2025-03-14'}}"),
      record("tasks/plain.md", "fresh", "increases",
             "{due: {from: '2025-03-10T09:00', to: '2025-03-08T09:00'}}"),
      record("tasks/../config/secret.md", "escape", "increases",
             "{due: {from: '2025-03-10', to: '2025-03-14'}}"),
      record("", "nofrom", "increases", "{due: {to: '2025-03-14'}}"),
      record("tasks/essay.md", "flat", "increases", "{due: '2025-03-14'}"),
      record("tasks/essay.md", "badto", "increases", "{due: {from: '2025-03-10', to: soon}}"),
  };
  const auto rows = amendment_rows(in, dir_.path());
  // Seven records go in and the "decreases" one is left out, so later rows sit one place before
  // their record.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].target_title, "Essay draft");
  // The note is due on the 12th, not on the 10th as the card says, so the move starts at the 12th
  // and the card is stale.
  EXPECT_EQ(rows[0].due_move, "3/12 \xE2\x86\x92 3/14 (2 days later)");
  EXPECT_TRUE(rows[0].stale);
  EXPECT_EQ(rows[0].proposal_path, "approvals/card-stale.md");
  EXPECT_EQ(rows[0].age_days, 2);
  EXPECT_EQ(rows[0].urgency, "increases");
  // A target without a title keeps the card's; the due matches `from`.
  EXPECT_EQ(rows[1].target_title, "fresh");
  EXPECT_EQ(rows[1].due_move, "3/10 \xE2\x86\x92 3/8 (2 days EARLIER)");
  EXPECT_FALSE(rows[1].stale);
  // A target that climbs out of tasks/ is not read: the move starts at `from`.
  EXPECT_EQ(rows[2].target_title, "escape");
  EXPECT_EQ(rows[2].due_move, "3/10 \xE2\x86\x92 3/14 (4 days later)");
  EXPECT_FALSE(rows[2].stale);
  // With neither a target nor a `from` there is no start for the move, even though `to` is valid.
  EXPECT_FALSE(rows[3].due_move);
  // The last two have no usable `to`: one `due` is plain text and not a mapping, the other ends in
  // a word. They are not stale either, although the task's date differs from the `from` of the
  // second.
  for (std::size_t i = 4; i < 6; ++i) {
    EXPECT_FALSE(rows[i].due_move) << i;
    EXPECT_FALSE(rows[i].stale) << i;
  }
}

}  // namespace
}  // namespace brisol::console
