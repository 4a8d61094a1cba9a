/*
 * Exercises the mailbox heads-ups against a temporary vault, checking both the returned lines and
 * the info notes left open. The vault lives as long as one test, so successive calls of post stand
 * for successive runs and their order matters: each call builds on the notes and ledger entries of
 * the ones before.
 */
#include "mail/mail_mailboxes.hpp"

#include <gtest/gtest.h>

#include "items/info.hpp"
#include "support/fake_platform.hpp"
#include "support/support.hpp"
#include "vault/note.hpp"

namespace brisol::mail {
namespace {

using testing::TempDir;
using Lines = std::vector<std::string>;

struct MailboxHeadsUps : ::testing::Test {
  // Members are destroyed in reverse order, so the journal and the platform scope go before the
  // fake platform and the directory they were made from.
  TempDir vault;
  platform::FakePlatform fake;
  std::optional<platform::ScopedPlatform> scope;
  std::optional<journal::Journal> journal;
  void SetUp() override {
    fake.clock = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours{15};
    // Set up before the journal is opened, so that opening it already happens within the scope.
    scope.emplace(fake);
    journal.emplace(journal::journal_open(vault.path()));
  }
  Lines post(std::vector<Mailbox> boxes, bool pulled = true) {
    MailboxMap map;
    // Keyed by address id as in a real run, so of two boxes with the same id the last one counts.
    for (auto& b : boxes) map[b.address_id] = b;
    const Date today{std::chrono::year{2026} / 3 / 4};
    const MailWriteCtx ctx =
        mail_write_ctx(vault.path(), "cli", std::nullopt, *journal, today, card_timing(today, 1));
    return post_mailbox_heads_ups(map, pulled, ctx);
  }
  // The titles of the open info notes.
  Lines open_titles() {
    Lines titles;
    for (const auto& info : items::list_open_info(vault.path())) {
      titles.push_back(get_field_text(info, "title").value_or(""));
    }
    return titles;
  }
};

Mailbox box(MailboxStatus status, std::string id = "a1") {
  Mailbox b;
  b.address_id = std::move(id);
  b.status = status;
  return b;
}

TEST_F(MailboxHeadsUps, AProblemStateGivesALineEachRunAndOneHeadsUpUntilActive) {
  for (int run = 0; run < 3; ++run) {
    EXPECT_EQ(post({box(MailboxStatus::Quiet)}), Lines{"mail: mailbox a1 is quiet"});
  }
  EXPECT_EQ(open_titles(), Lines{"Email forwarding has gone quiet"});
  // A changed problem changes the line but not the open note, which keeps its first title.
  EXPECT_EQ(post({box(MailboxStatus::Blocked)}), Lines{"mail: mailbox a1 is blocked"});
  EXPECT_EQ(open_titles(), Lines{"Email forwarding has gone quiet"});
  // Pending is no problem, so there is no line, yet the heads-up stays open until the mailbox is
  // active.
  EXPECT_EQ(post({box(MailboxStatus::Pending)}), Lines{});
  EXPECT_EQ(open_titles().size(), 1u);
  EXPECT_EQ(post({box(MailboxStatus::Active)}), Lines{});
  EXPECT_TRUE(open_titles().empty());
  // With the earlier heads-up closed, the same mailbox can get a new one.
  EXPECT_EQ(post({box(MailboxStatus::Unrecognised)}), Lines{"mail: mailbox a1 is unknown"});
  EXPECT_EQ(open_titles(), Lines{"Email forwarding needs a look"});
}

TEST_F(MailboxHeadsUps, AReEnableIsAnnouncedOncePerInstant) {
  Mailbox b = box(MailboxStatus::Active);
  b.reenabled_at = Instant{std::chrono::sys_days{std::chrono::year{2026} / 3 / 3}};
  EXPECT_EQ(post({b}), Lines{});
  EXPECT_EQ(open_titles(), Lines{"Email forwarding was turned back on"});
  // The notice is closed under a student's write context, so the next post finds no open note and
  // only the ledger mark can hold the notice back.
  const vault::WriteCtx student = vault::new_write_ctx("orlet", "cli");
  const auto closed =
      items::close_info_by_key(vault.path(), "mail-reenabled:a1", student, &*journal);
  ASSERT_TRUE(closed) << items::fmt_info_error(closed.error());
  EXPECT_EQ(*closed, 1u);
  post({b});
  EXPECT_TRUE(open_titles().empty());
  EXPECT_NE(testing::read_file(vault / "state/ingest-seen.md")
                .find("- mail-reenabled:a1:2026-03-03T00:00:00Z · (email)"),
            std::string::npos);
  // One hour later gives a mark ending in T01:00:00Z, which the ledger does not hold, so the
  // notice appears again.
  b.reenabled_at = *b.reenabled_at + std::chrono::hours{1};
  post({b});
  EXPECT_EQ(open_titles(), Lines{"Email forwarding was turned back on"});
}

TEST_F(MailboxHeadsUps, AVanishedMailboxsHeadsUpClosesOnlyAfterASuccessfulPull) {
  post({box(MailboxStatus::Off, "gone")});
  EXPECT_EQ(open_titles(), Lines{"Email forwarding is off"});
  // An empty map after a failed pull must not close anything.
  EXPECT_EQ(post({}, false), Lines{});
  EXPECT_EQ(open_titles().size(), 1u);
  // The pull succeeds and reports only a1, so the heads-up of "gone" is stale and is closed.
  EXPECT_EQ(post({box(MailboxStatus::Active)}, true), Lines{});
  EXPECT_TRUE(open_titles().empty());
}

}  // namespace
}  // namespace brisol::mail
