/*
 * Checks card settlement end to end: the tests write card files into a temporary vault, run
 * settle_all_cards over it, and compare the returned report with what is then in approvals/ and
 * archive/. The date is fixed at 4 March 2026, so expiries, snoozes and ages come out the same on
 * each run. Cards are expected in file name order, which the letter prefixes make plain. Kind
 * rules are either absent or small lambdas, so the driver's own decisions can be seen.
 */
#include "approvals/settlement.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "approvals/card_phase.hpp"
#include "journal/journal.hpp"
#include "platform/platform.hpp"
#include "support/fake_platform.hpp"
#include "support/support.hpp"

namespace brisol::approvals {
namespace {

using testing::read_file;
using testing::write_file;
using namespace std::chrono;
namespace fs = std::filesystem;

constexpr Date kSettlementToday{year{2026}, March, day{4}};

// A card with the common keys; `extra` lines add expires, snooze_until and kind-specific keys.
std::string card_text(std::string_view kind, std::string_view status, std::string_view extra = "",
                      std::string_view created_by = "agent:test") {
  // The extra text goes right before the closing marker, so each extra line must end with its own
  // newline. The fixed proposed_at is two days before the test date.
  return fmt::format(
      "---\ntype: approval\nkind: {}\ntitle: A question\nstatus: {}\nproposed_at: {}\n"
      "created_by: {}\n{}---\nBody.\n",
      kind, status, "2026-03-02", created_by, extra);
}

// Member order matters: guard_ takes fake_ and journal_ opens inside dir_, so each must come after
// what it uses. The fixture does not create approvals/, which NoApprovalsFolderGivesAnEmptyReport
// depends on.
class Settle : public ::testing::Test {
 protected:
  Settle() : guard_(fake_) {
    fake_.clock = sys_days{year{2026} / 3 / 4} + hours{13};
    fake_.environment["BRISOL_DEVICE"] = "desk";
  }
  const fs::path& vault() const { return dir_.path(); }
  void put(std::string_view stem, std::string_view text) const {
    write_file(vault() / "approvals" / (std::string(stem) + ".md"), text);
  }
  std::string get(std::string_view rel) const { return read_file(vault() / rel); }
  bool in_approvals(std::string_view stem) const {
    return fs::exists(vault() / "approvals" / (std::string(stem) + ".md"));
  }
  bool in_archive(std::string_view name) const { return fs::exists(vault() / "archive" / name); }
  // The run time is passed in as 08:05, and that is what execute_card writes, not the 13:00 of the
  // fake clock. With the default empty table, cards that need a rule are left alone with a
  // warning.
  SettlementReport settle(const KindRules& rules = {}) {
    return settle_all_cards(vault(), kSettlementToday, CivilDateTime::at(kSettlementToday, 8, 5),
                            ctx_, journal_, rules);
  }

  platform::FakePlatform fake_;
  platform::ScopedPlatform guard_;
  testing::TempDir dir_;
  journal::Journal journal_ = journal::journal_open(dir_.path());
  vault::WriteCtx ctx_{"agent:approvals", "cli", "run-1"};
};

TEST_F(Settle, StatusesWithoutKindRules) {
  put("a-executed", card_text("task", "executed"));
  // These three end statuses are archived without a look at the kind and appear in no report list.
  put("b-expired-left", card_text("amend", "expired"));
  put("c-refused-left", card_text("amend", "refused"));
  put("d-superseded-left", card_text("commitment-check", "superseded"));
  put("e-rejected-task", card_text("task", "rejected"));
  // A rejected amend card from mail needs no refusal rule and is archived; o-sync below has the
  // same kind and status but comes from the sync agent, so without a rule it stays.
  put("f-rejected-amend", card_text("amend", "rejected", "", "mail"));
  // Status text is matched with its case, so "Approved" is as unknown as "done".
  put("g-odd", card_text("rule", "Approved"));
  put("h-done", card_text("rule", "done"));
  put("i-calendar", card_text("calendar-event", "approved"));
  put("j-map", card_text("coursework-map", "approved"));
  put("k-rule", card_text("rule", "approved"));
  put("l-planning-day", card_text("planning-day", "approved"));
  put("m-task", card_text("task", "approved"));
  put("n-ask", card_text("commitment-ask", "rejected"));
  put("o-sync", card_text("amend", "rejected", "", "agent:brisol.sync"));
  put("p-digest-old",
      card_text("events-digest", "pending", "expires: 2026-03-01\nevents: [a, b]\n"));
  // The kind is not checked against the known ones on rejection, so this card is archived, while
  // the approved planning-day card is left with a warning.
  put("q-weird-kind-rejected", card_text("whatever", "rejected"));
  write_file(vault() / "approvals/r-note.md", "---\ntype: task\n---\n");
  write_file(vault() / "approvals/s-broken.md", "---\ntype: [\n---\n");
  const std::string untouched = get("approvals/g-odd.md");

  const SettlementReport r = settle();
  EXPECT_EQ(r.executed, (std::vector<std::string>{"a-executed"}));
  EXPECT_EQ(r.rejected, (std::vector<std::string>{"e-rejected-task", "f-rejected-amend",
                                                  "q-weird-kind-rejected"}));
  EXPECT_TRUE(r.expired.empty());
  // The two word orders come from the driver's two warning helpers. The last two lines are not
  // from settle_approvals, which only receives cards whose frontmatter has already been read.
  EXPECT_EQ(r.warnings,
            (std::vector<std::string>{
                "unknown status: g-odd.md",
                "unknown status: h-done.md",
                "unknown kind: l-planning-day.md",
                "m-task.md: settling task cards is not supported by this build",
                "n-ask.md: settling commitment-ask cards is not supported by this build",
                "o-sync.md: settling amend cards is not supported by this build",
                "p-digest-old.md: settling events-digest cards is not supported by this "
                "build",
                "not an approval note: r-note.md",
                "unreadable: s-broken.md",
            }));
  EXPECT_EQ(r.calendar_events, 1);
  EXPECT_EQ(r.digest_events, 2);  // the digest that cannot decline its events stays pending
  EXPECT_EQ(r.pending_cards, 0);

  for (std::string_view name :
       {"a-executed.md", "b-expired-left.md", "c-refused-left.md", "d-superseded-left.md",
        "e-rejected-task.md", "f-rejected-amend.md", "q-weird-kind-rejected.md"}) {
    EXPECT_TRUE(in_archive(name)) << name;
  }
  for (std::string_view stem : {"g-odd", "h-done", "i-calendar", "j-map", "k-rule",
                                "l-planning-day", "m-task", "n-ask", "o-sync", "p-digest-old"}) {
    EXPECT_TRUE(in_approvals(stem)) << stem;
  }
  EXPECT_EQ(get("approvals/g-odd.md"), untouched);
  EXPECT_TRUE(get("archive/c-refused-left.md").find("status: refused") != std::string::npos);
}

TEST_F(Settle, SnoozeWakeAndExpiry) {
  put("a-no-until", card_text("rule", "snoozed"));
  put("b-bad-until", "---\ntype: approval\nkind: rule\nstatus: snoozed\nsnooze_until: soon\n---\n");
  put("c-later",
      "---\ntype: approval\nkind: rule\nstatus: snoozed\nproposed_at: 2026-03-01\n"
      "snooze_until: 2026-03-05\n---\n");
  // snooze_until is today, so the card wakes; expires was yesterday, so the same run expires and
  // archives it. It is therefore in both lists below.
  put("d-wakes-expires",
      "---\ntype: approval\nkind: rule\nstatus: snoozed\nproposed_at: "
      "2026-03-01\nexpires: 2026-03-03\nsnooze_until: 2026-03-04\n---\n");
  // Expiring today is not yet past, so this card wakes and stays pending. The quoted snooze_until
  // shows that a date held as text is read too.
  put("e-wakes",
      "---\ntype: approval\nkind: rule\nstatus: snoozed\nproposed_at: 2026-03-01\n"
      "expires: 2026-03-04\nsnooze_until: '2026-03-02'\n---\n");
  put("f-bad-expires",
      "---\ntype: approval\nkind: rule\nstatus: pending\nproposed_at: "
      "2026-03-03\nexpires: next week\n---\n");
  // Lacking proposed_at, the card is warned about even though first_proposed_at gives it a date.
  put("g-first-only",
      "---\ntype: approval\nkind: rule\nstatus: pending\n"
      "first_proposed_at: 2026-02-20\n---\n");

  const SettlementReport r = settle();
  EXPECT_EQ(r.woken, (std::vector<std::string>{"d-wakes-expires", "e-wakes"}));
  EXPECT_EQ(r.expired, (std::vector<std::string>{"d-wakes-expires"}));
  EXPECT_EQ(r.warnings,
            (std::vector<std::string>{
                "snoozed without snooze_until: a-no-until.md", "bad snooze_until: b-bad-until.md",
                "bad expires: f-bad-expires.md", "bad proposed_at: g-first-only.md"}));
  EXPECT_EQ(r.pending_cards, 3);  // e, f, g
  // From 20 February to 4 March is 8 + 4 = 12 days; the other pending cards date from 1 and 3
  // March.
  EXPECT_EQ(r.oldest_days, 12);   // g's first-proposed date
  EXPECT_TRUE(in_archive("d-wakes-expires.md"));
  EXPECT_TRUE(get("archive/d-wakes-expires.md").find("status: expired") != std::string::npos);
  EXPECT_TRUE(get("approvals/e-wakes.md").find("status: pending") != std::string::npos);
  EXPECT_TRUE(get("approvals/c-later.md").find("status: snoozed") != std::string::npos);
}

TEST_F(Settle, KindRulesAreCalledAndTheDriverArchivesAfterRefusal) {
  std::vector<std::string> calls;
  KindRules rules;
  rules.approved["amend"] = [&](const CardInput& card) -> std::expected<void, vault::WriteError> {
    calls.push_back("approve " + card.stem);
    return execute_card(card);
  };
  // A rule may succeed without settling anything: the driver neither changes nor archives an
  // approved card itself, so b-task stays where it was.
  rules.approved["task"] = [&](const CardInput& card) -> std::expected<void, vault::WriteError> {
    calls.push_back("approve " + card.stem);
    add_card_warning(card, "missing task payload");
    return {};
  };
  rules.refusal["commitment-ask"] = [&](const CardInput& card) -> std::expected<void, vault::WriteError> {
    calls.push_back("refuse " + card.stem);
    return {};
  };
  rules.refusal["event-check"] = [&](const CardInput&) -> std::expected<void, vault::WriteError> {
    return std::unexpected(vault::WriteError::failed("ledger not written"));
  };
  rules.before_expiry["events-digest"] =
      [&](const CardInput& card) -> std::expected<void, vault::WriteError> {
    calls.push_back("decline " + card.stem);
    return {};
  };
  put("a-amend", card_text("amend", "approved"));
  put("b-task", card_text("task", "approved"));
  put("c-ask", card_text("commitment-ask", "rejected"));
  put("d-check", card_text("event-check", "rejected"));
  put("e-digest", card_text("events-digest", "pending", "expires: 2026-03-03\nevents: [a]\n"));
  put("f-mail-amend", card_text("amend", "rejected", "", "mail"));

  const SettlementReport r = settle(rules);
  // d-check is missing because its rule records nothing, and f-mail-amend because a rejected amend
  // card from mail has no rule to run.
  EXPECT_EQ(calls, (std::vector<std::string>{"approve a-amend", "approve b-task", "refuse c-ask",
                                             "decline e-digest"}));
  EXPECT_EQ(r.executed, (std::vector<std::string>{"a-amend"}));
  EXPECT_EQ(r.rejected, (std::vector<std::string>{"c-ask", "f-mail-amend"}));
  EXPECT_EQ(r.expired, (std::vector<std::string>{"e-digest"}));
  // The rule's error comes back as a warning, and e-digest and f-mail-amend are still settled
  // after it, so this failed card does not end the run.
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"b-task.md: missing task payload",
                                                  "transition failed: d-check.md"}));
  const std::string executed = get("archive/a-amend.md");
  EXPECT_TRUE(executed.find("status: executed") != std::string::npos);
  EXPECT_TRUE(executed.find("executed_at: \"2026-03-04 08:05\"") != std::string::npos);
  EXPECT_TRUE(in_approvals("b-task"));
  EXPECT_TRUE(in_approvals("d-check"));  // its refusal failed: nothing archived
}

TEST_F(Settle, PendingAmendCardsAreSummarised) {
  // The due date moves earlier, from 8 to 5 March, while the card's own urgency says decreases.
  // The summary must say increases, so it follows the change and not the field.
  put("amend-essay",
      "---\ntype: approval\nkind: amend\ntitle: '  Essay  moved '\n"
      "status: pending\nproposed_at: 2026-03-03\nfirst_proposed_at: 2026-02-28\n"
      "target: tasks/essay.md\nurgency: decreases\n"
      "changes:\n  due: {from: 2026-03-08, to: 2026-03-05}\n---\n");
  // No title, no target, no urgency, an unreadable date and changes given as a list: the summary
  // has to use its fallbacks.
  put("amend-bare",
      "---\ntype: approval\nkind: amend\nstatus: pending\nproposed_at: soon\n"
      "changes: [x]\n---\n");
  const SettlementReport r = settle();
  ASSERT_EQ(r.amendments.size(), 2u);
  const AmendmentSummary& bare = r.amendments[0];
  EXPECT_EQ(bare.card, "amend-bare");
  EXPECT_EQ(bare.title, "amend-bare");
  EXPECT_EQ(bare.target, "");
  EXPECT_EQ(bare.urgency, "neutral");
  EXPECT_EQ(bare.age_days, 0);
  EXPECT_TRUE(bare.changes.is_null());
  const AmendmentSummary& essay = r.amendments[1];
  EXPECT_EQ(essay.title, "  Essay  moved ");
  EXPECT_EQ(essay.target, "tasks/essay.md");
  EXPECT_EQ(essay.urgency, "increases");
  // Counted from first_proposed_at, 28 February to 4 March; proposed_at would give 1.
  EXPECT_EQ(essay.age_days, 4);
  EXPECT_EQ(essay.changes,
            JsonValue::parse(R"({"due": {"from": "2026-03-08", "to": "2026-03-05"}})"));
  EXPECT_EQ(r.pending_cards, 2);
  EXPECT_EQ(r.oldest_days, 4);
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"bad proposed_at: amend-bare.md"}));
}

TEST_F(Settle, ArchiveNameClashTakesTheNextFreeSuffix) {
  write_file(vault() / "archive/done.md", "---\ntitle: older\n---\n");
  write_file(vault() / "archive/done-2.md", "---\ntitle: older\n---\n");
  put("done", card_text("task", "executed"));
  const SettlementReport r = settle();
  // The report keeps the stem the card had in approvals/, although the archived file became
  // done-3.md because done.md and done-2.md were taken.
  EXPECT_EQ(r.executed, (std::vector<std::string>{"done"}));
  EXPECT_TRUE(in_archive("done-3.md"));
  EXPECT_EQ(get("archive/done.md"), "---\ntitle: older\n---\n");
}

TEST_F(Settle, NoApprovalsFolderGivesAnEmptyReport) {
  const SettlementReport r = settle();
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(r.pending_cards, 0);
  // Settling must not create the folder as a side effect.
  EXPECT_FALSE(fs::exists(vault() / "approvals"));
}

}  // namespace
}  // namespace brisol::approvals
