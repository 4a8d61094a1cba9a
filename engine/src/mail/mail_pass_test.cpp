/*
 * Runs the whole mail pass against a fake service and a temporary vault, then checks the returned
 * lines, the files left behind and the requests received. Each fixture test starts with a fresh
 * vault and account, and calling run() again within a test plays the next slot on the same state.
 * The fake clock lets a test use up the budget without waiting. The last test checks the summary
 * line alone, without the fixture.
 */
#include "mail/mail_pass.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "support/fake_platform.hpp"
#include "support/fake_service.hpp"
#include "support/mail_messages.hpp"
#include "support/support.hpp"
#include "text/canonical_json.hpp"

namespace brisol::mail {
namespace {

namespace fs = std::filesystem;
using testing::FakeReply;
using testing::FakeService;
using testing::mail_message;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using Lines = std::vector<std::string>;
using std::chrono::year_month_day;
using namespace std::chrono_literals;

struct MailFixture : ::testing::Test {
  TempDir vault;
  FakeService service;
  std::shared_ptr<testing::FakeMailAccount> account = service.serve_mail();
  // Bound to the account above, so it must be declared after it.
  testing::FakeMailAccount& mail = *account;
  cloud::CloudClient client;
  platform::FakePlatform fake;
  // Declared after fake so that it is destroyed first, while the platform it was given still
  // exists.
  std::optional<platform::ScopedPlatform> scope;

  void SetUp() override {
    // 15:00 UTC is 9:00 in Chicago on that date, so the clock and the day passed as today agree in
    // the vault's time zone.
    fake.clock = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + 15h;
    scope.emplace(fake);
    write_file(vault / "config/ingest.yaml", "timezone: America/Chicago\n");
    client.api_base = service.base_url();
  }
  Lines run(std::chrono::nanoseconds budget = 900s) {
    return run_mail_pass({.vault = vault.path(),
                          .client = client,
                          .via = "cli",
                          .run_id = std::nullopt,
                          .budget = budget,
                          .today = year_month_day{std::chrono::year{2026} / 3 / 4}});
  }
};

TEST_F(MailFixture, ABackfillNewItemIsWrittenRecordedAndAcknowledgedOnce) {
  mail.add_message(mail_message("mail:abc", "backfill", JsonValue::array({testing::lab3_claim()})));
  EXPECT_EQ(run(), (Lines{"mail: 1 new, 0 changed, 0 proposed, 0 notices, 0 past, 0 superseded, "
                          "0 unmatched"}));
  EXPECT_TRUE(fs::exists(vault / "tasks/cs-101-lab-3.md"));
  EXPECT_NE(read_file(vault / "state/ingest-seen.md")
                .find("- mail:abc · (email) · first seen 2026-03-04"),
            std::string::npos);
  // The first request brings the message; the second is the closing one that carries its
  // acknowledgement.
  ASSERT_EQ(mail.pull_bodies().size(), 2u);
  EXPECT_EQ(canonical_json(mail.pull_bodies().back()), R"({"ack": ["mail:abc"]})");

  // Sent again (an acknowledgement lost on the way): acknowledged, nothing made twice.
  mail.forget_acks();
  // The ledger already has mail:abc, so nothing is planned and every count is 0. The summary still
  // appears because the reply held a message.
  EXPECT_EQ(run(), (Lines{"mail: 0 new, 0 changed, 0 proposed, 0 notices, 0 past, 0 superseded, "
                          "0 unmatched"}));
  EXPECT_EQ(canonical_json(mail.pull_bodies().back()), R"({"ack": ["mail:abc"]})");
  std::size_t tasks = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(vault / "tasks")) ++tasks;
  EXPECT_EQ(tasks, 1u);
}

TEST_F(MailFixture, ALiveNewItemIsProposed) {
  // The same claim as in the backfill test; only the phase differs, and it leads to an approval
  // instead of a task.
  mail.add_message(mail_message("mail:abc", "live", JsonValue::array({testing::lab3_claim()})));
  EXPECT_EQ(run(), (Lines{"mail: 0 new, 0 changed, 1 proposed, 0 notices, 0 past, 0 superseded, "
                          "0 unmatched"}));
  EXPECT_TRUE(fs::exists(vault / "approvals/task-lab-3.md"));
}

TEST_F(MailFixture, AWaitingClaimHoldsItsMessageBackUntilGivenUpInTheThirdSlot) {
  // One claim written, one the service never answers.
  mail.add_message(
      mail_message("mail:abc", "backfill",
                   JsonValue::array({testing::lab3_claim(), testing::unplaced_change_claim()})));
  const fs::path held = vault / "state/mail-resolve-held.json";
  for (int slot = 1; slot <= 2; ++slot) {
    const Lines lines = run();
    EXPECT_EQ(lines.front().substr(0, 12), slot == 1 ? "mail: 1 new," : "mail: 0 new,");
    // The key is the message uid and the claim's index from 0, so ":1" is the second claim; the
    // value is the number of slots in which it was asked.
    EXPECT_EQ(read_file(held), fmt::format("{{\"mail:abc:1\": {}}}\n", slot));
    // The first claim is written in slot 1, yet the message is neither recorded nor acknowledged
    // while its second claim waits. It therefore comes back in slot 2, where the first claim makes
    // nothing new.
    EXPECT_FALSE(fs::exists(vault / "state/ingest-seen.md"));
    EXPECT_TRUE(mail.acked().empty());
  }
  const Lines third = run();
  // Giving up turns the waiting claim into an unmatched one, which finishes the message: it is
  // acknowledged and the held file goes away.
  EXPECT_EQ(third, (Lines{"mail: 0 new, 0 changed, 0 proposed, 0 notices, 0 past, 0 superseded, "
                          "1 unmatched",
                          "mail: gave up asking which item for 1 claim after 3 slots; each is an "
                          "unmatched notice"}));
  EXPECT_EQ(mail.acked(), (std::set<std::string>{"mail:abc"}));
  EXPECT_FALSE(fs::exists(held));
  bool notice = false;
  for (const auto& e : fs::directory_iterator(vault / "info")) {
    notice |=
        read_file(e.path()).find("Brisol could not match this to an item") != std::string::npos;
  }
  EXPECT_TRUE(notice);
  std::size_t resolves = 0;
  for (const auto& r : service.requests()) resolves += r.path == "/mail-resolve";
  // One question in each of the three slots.
  EXPECT_EQ(resolves, 3u);
}

TEST_F(MailFixture, PullFailuresAndLostAcknowledgements) {
  mail.fail_next_pulls({FakeReply::json({{"error", "boom"}}, 500)});
  // Nothing was received, so the skip line stands alone without a summary.
  EXPECT_EQ(run(), (Lines{"mail: skipped (the service refused (HTTP 500: boom))"}));

  mail.add_message(mail_message("mail:abc", "backfill", JsonValue::array({testing::lab3_claim()})));
  const Lines first = run();
  ASSERT_EQ(first.size(), 1u);
  // The final acknowledgement is dropped.
  mail.fail_acks(FakeReply::json({{"error", "gone"}}, 503));
  // Ledger, task and acknowledgement are all undone, so the next run meets the message as new and
  // writes it again before its acknowledgement fails.
  fs::remove(vault / "state/ingest-seen.md");
  fs::remove_all(vault / "tasks");
  mail.forget_acks();
  const Lines lost = run();
  ASSERT_EQ(lost.size(), 2u) << ::testing::PrintToString(lost);
  // The 1 is the number of uids still queued, and the 42 characters end just where the service's
  // error text begins.
  EXPECT_EQ(lost[1].substr(0, 42), "mail: 1 written but not acknowledged (the ");
  EXPECT_NE(lost[1].find("; they will come back next slot"), std::string::npos);
  // The next run acknowledges without processing again.
  mail.fail_acks(std::nullopt);
  EXPECT_EQ(run().front().substr(0, 12), "mail: 0 new,");
  EXPECT_EQ(mail.acked(), (std::set<std::string>{"mail:abc"}));
}

TEST_F(MailFixture, ThreePullsAtMostWithoutBackfillAndNoRequestWithoutTime) {
  int pulls = 0;
  bool backfill = false;
  // Replaces the account's pull with a scripted one: more stays true for the first four pulls and
  // turns false at the fifth.
  service.handle("/mail-pull", [&](const testing::RecordedRequest&) {
    ++pulls;
    JsonValue messages = JsonValue::array();
    if (backfill) {
      // A message without claims is finished at once, so each backfill pull leaves one uid to
      // acknowledge with the next.
      messages.push_back(
          mail_message(fmt::format("mail:m{}", pulls), "backfill", JsonValue::array()));
    }
    return FakeReply::json({{"messages", messages}, {"more", pulls < 5}, {"mailboxes", {}}});
  });
  // The replies are empty, so there is no summary, and the limit of three pulls ends the loop
  // while more is still true.
  EXPECT_EQ(run(), (Lines{"mail: more is waiting, left for the next slot"}));
  EXPECT_EQ(pulls, 3);

  pulls = 0;
  backfill = true;
  const Lines lines = run();
  EXPECT_EQ(pulls, 6);  // five batches until more is false, then the final acknowledgement
  EXPECT_EQ(lines.size(), 1u);

  pulls = 0;
  // 119 seconds is already too little at the start, so the loop ends before its first pull, and
  // with nothing queued there is no closing request either.
  EXPECT_EQ(run(119s), Lines{});
  EXPECT_EQ(pulls, 0);
}

TEST_F(MailFixture, TimeUpBeforeTheFirstQuestionLeavesTheClaimForTheNextSlot) {
  mail.add_message(
      mail_message("mail:abc", "backfill", JsonValue::array({testing::unplaced_change_claim()})));
  // The pull takes most of the budget.
  service.handle("/mail-pull", [&](const testing::RecordedRequest& request) {
    // 800 of the 900 seconds are gone once the pull returns. The 100 left are fewer than the 119
    // that were too few in the test above, so no question is sent.
    fake.monotonic += 800s;
    return mail.pull(request);
  });
  EXPECT_EQ(run(), (Lines{"mail: 0 new, 0 changed, 0 proposed, 0 notices, 0 past, 0 superseded, "
                          "0 unmatched",
                          "mail: could not ask which item (out of time); left for the next slot"}));
  EXPECT_TRUE(mail.resolve_bodies().empty());
  EXPECT_TRUE(mail.acked().empty());
  // Running out of time does not count as a slot: without a question asked, the claim gets no
  // entry and moves no closer to being given up.
  EXPECT_FALSE(fs::exists(vault / "state/mail-resolve-held.json"));
}

TEST(MailPassSummary, NotWrittenAndUnreadableAreAppendedWhenNotZero) {
  MailPassCounts counts;
  counts.created = 1;
  EXPECT_EQ(mail_summary_line(counts),
            "mail: 1 new, 0 changed, 0 proposed, 0 notices, 0 past, 0 superseded, 0 unmatched");
  // Both extra parts follow the seven fixed counts, not written before unreadable.
  counts.not_written = 2;
  counts.unreadable = 1;
  EXPECT_EQ(mail_summary_line(counts),
            "mail: 1 new, 0 changed, 0 proposed, 0 notices, 0 past, 0 superseded, 0 unmatched, "
            "2 not written, 1 unreadable");
}

}  // namespace
}  // namespace brisol::mail
