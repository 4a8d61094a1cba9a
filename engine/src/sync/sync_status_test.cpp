/*
 * Checks the texts a sync run reports and the exact bytes of its status file. A table of service
 * errors goes through describe_sync_failure and label_sync_error, and the other tests save whole
 * outcomes into a temporary vault, either under a fake clock or where the state folder cannot be
 * made.
 */
#include "sync/sync_status.hpp"

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "support/fake_platform.hpp"
#include "support/support.hpp"
#include "text/canonical_json.hpp"

namespace brisol::sync {
namespace {

TEST(CloudSyncStatus, FailureTexts) {
  struct Case {
    cloud::ServiceError error;
    std::string text;
    // True only where no reply came at all.
    bool offline;
  };
  // The 500 case turns each run of white space into one space, and the 400 case cuts 250
  // characters to 200.
  const std::vector<Case> cases = {
      {cloud::ServiceError::network("connection refused"),
       "offline: the account could not be reached", true},
      // A reply that arrived but could not be taken is not the network being away: its kind
      // says so, not its words.
      {cloud::ServiceError::reply_not_taken(cloud::NetworkFault::kReplyTooLarge,
                                            "reply larger than 10485760 bytes"),
       "offline: the account could not be reached", false},
      {cloud::ServiceError::reply_not_taken(cloud::NetworkFault::kReplyNotUtf8,
                                            "reply is not valid UTF-8"),
       "offline: the account could not be reached", false},
      {cloud::ServiceError::network("reply larger than the link allows"),
       "offline: the account could not be reached", true},
      {cloud::ServiceError::http(401, "invalid session"), "signed out", false},
      {cloud::ServiceError::http(500, "two  words\n here"),
       "the service refused (500: two words here)", false},
      {cloud::ServiceError::http(503, ""), "the service refused (503)", false},
      {cloud::ServiceError::http(400, std::string(250, 'x')),
       "the service refused (400: " + std::string(200, 'x') + ")", false},
      {cloud::ServiceError::unreadable("bad json"), "an unreadable reply", false},
      {cloud::ServiceError::gmail_problem(cloud::GmailProblem::kNotConnected),
       "gmail is not connected", false},
  };
  for (const auto& c : cases) {
    const SyncError error = describe_sync_failure(c.error);
    EXPECT_EQ(error.kind, SyncError::Kind::kService);
    EXPECT_EQ(error.text, c.text);
    EXPECT_EQ(error.offline, c.offline) << c.text;
    // For a service failure the label is the full text, unlike the vault failure below, whose
    // reason is left out of the label.
    EXPECT_EQ(label_sync_error(error), c.text);
  }
  const SyncError vault = SyncError::vault("disk full");
  EXPECT_EQ(label_sync_error(vault), "the vault could not be read");
  EXPECT_EQ(fmt_sync_error(vault), "the vault could not be read (disk full)");
}

TEST(CloudSyncStatus, StatusFileHoldsTheRun) {
  testing::TempDir vault;
  platform::FakePlatform fake;
  // Five milliseconds past the hour, so the stamp must pad its fraction to .005.
  fake.clock = std::chrono::sys_days(std::chrono::year(2026) / 3 / 4) + std::chrono::hours(8) +
               std::chrono::milliseconds(5);
  // save_sync_status reads platform::now(), so the fake has to be in place before the first save.
  platform::ScopedPlatform scoped(fake);
  SyncOutcome outcome;
  outcome.lines = {"sync (signed out)", "sync (signed out)"};
  // The same failure twice, as when both halves of a run fail alike: the lines keep both,
  // last_error holds one.
  outcome.failures = {"signed out", "signed out"};
  save_sync_status(vault.path(), outcome);
  EXPECT_EQ(testing::read_file(vault / "state/sync-status.json"),
            "{\"at\": \"2026-03-04T08:00:00.005Z\", \"last_error\": \"signed out\", \"lines\": "
            "[\"sync (signed out)\", \"sync (signed out)\"], \"ok\": false, \"skipped\": null}");

  // No failures, so ok is true and last_error null although the run did nothing; the reason stands
  // in skipped.
  SyncOutcome skipped;
  skipped.skipped = "no account";
  skipped.lines = {"sync (skipped: no account)"};
  save_sync_status(vault.path(), skipped);
  EXPECT_EQ(testing::read_file(vault / "state/sync-status.json"),
            "{\"at\": \"2026-03-04T08:00:00.005Z\", \"last_error\": null, \"lines\": [\"sync "
            "(skipped: no account)\"], \"ok\": true, \"skipped\": \"no account\"}");
  // A save that works adds no line.
  EXPECT_EQ(skipped.lines.size(), 1u);
}

TEST(CloudSyncStatus, UnwritableStatusAddsALineThatIsNotStored) {
  testing::TempDir vault;
  // A plain file under the folder's name makes the write fail without touching permissions.
  testing::write_file(vault / "state", "a file where the folder should be");
  SyncOutcome outcome;
  outcome.lines = {"sync: 0 record(s) and 0 note(s) up"};
  save_sync_status(vault.path(), outcome);
  // Stops the test here if no line was added, since the next check reads lines[1].
  ASSERT_EQ(outcome.lines.size(), 2u);
  EXPECT_TRUE(outcome.lines[1].starts_with("sync: the status could not be saved ("))
      << outcome.lines[1];
}

}  // namespace
}  // namespace brisol::sync
