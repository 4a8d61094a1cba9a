// Whole-process runs of `rank` that read a Localist event feed from a loopback HTTP server under
// a pinned clock and zone, with judged verdicts planted in the ledger: the roster, the events
// digest, event cards and their proposed lines, the fallback to the roster when the feed fails,
// and the settlement of an answered digest on the next day.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "support/fake_service.hpp"
#include "support/rank_process.hpp"
#include "support/support.hpp"
#include "text/json_value.hpp"

namespace brisol::testing {
namespace {

// EventsVault sets up a vault whose only source is its own loopback server, and the tests call
// rank() on it and compare the files it leaves. The verdict planted in kLedger decides where an
// event of kFeed goes: an opportunity to the shared digest, an obligation or an unsure one to a
// card of its own, and an unjudged one only to the roster's lower section. State passes between
// runs through the vault's files, so a second rank() on the same object sees what the first one
// proposed.
const RunOptions kEventsPinned{.faketime = "2025-03-04 07:00:00", .tz = "America/Chicago"};
// Use this together with the matching today argument of rank(), so that the process clock and the
// date passed to the run agree.
const RunOptions kNextDay{.faketime = "2025-03-05 07:00:00", .tz = "America/Chicago"};

// An event and its instance each sit inside a wrapper object, the shape in which Localist serves
// them. The additional braces around departments and event_instances make each of them an array of
// one object.
JsonValue localist_event(int id, std::string title, std::string start, std::string end,
                         std::string place) {
  JsonValue instance = {{"start", start}, {"end", end}};
  return {{"event",
           {{"id", id},
            {"title", title},
            {"location_name", place},
            {"departments", {{{"name", "Engineering"}}}},
            {"event_instances", {{{"event_instance", instance}}}}}}};
}

// Event 5 has no line in kLedger and so stands for the unjudged case. The -06:00 offset is
// Chicago's own on these dates, so 18:00 in the feed is also 18:00 in the roster. The page block
// says 1 of 1, so this one reply is the whole feed.
const JsonValue kFeed = {
    {"events",
     {localist_event(1, "Robotics Night", "2025-03-05T18:00:00-06:00", "2025-03-05T19:30:00-06:00",
                     "Hall 2"),
      localist_event(2, "Chess Club", "2025-03-05T19:00:00-06:00", "2025-03-05T20:00:00-06:00", ""),
      localist_event(3, "Advising Session", "2025-03-06T10:00:00-06:00",
                     "2025-03-06T11:00:00-06:00", "Room 4"),
      localist_event(4, "Town Hall", "2025-03-07T12:00:00-06:00", "2025-03-07T13:00:00-06:00", ""),
      localist_event(5, "Pottery", "2025-03-08T12:00:00-06:00", "2025-03-08T13:00:00-06:00", "")}},
    {"page", {{"current", 1}, {"total", 1}}}};

// Chess Club has neither a strength nor a why, which tests a digest entry without a reason line.
// The tests also compare the ledger with this text byte for byte, so its CRLF line ends count.
constexpr std::string_view kLedger =
    "# Event verdict ledger \xE2\x80\x94 append-only. One verdict per uid, forever; delete a line "
    "to force a deliberate re-judge.\r\n"
    "- localist:1 · Robotics Night · verdict:opportunity · strength:strong · why:\"Builds robots\" "
    "· first seen 2025-03-03\r\n"
    "- localist:2 · Chess Club · verdict:opportunity · first seen 2025-03-03\r\n"
    "- localist:3 · Advising Session · verdict:obligation · why:\"Required each term\" · first "
    "seen 2025-03-03\r\n"
    "- localist:4 · Town Hall · verdict:unsure · first seen 2025-03-03\r\n";

// A temporary vault, its event server and the helpers to run and inspect it. The vault path is
// built from dir, so dir must stay declared before it.
struct EventsVault {
  TempDir dir;
  fs::path vault = dir / "vault";
  FakeService server;
  // Set by the test body, read by the server's thread.
  std::atomic<bool> feed_up = true;
  EventsVault() {
    // The fixture is copied first so that the configuration and ledger written below are the ones
    // that remain.
    copy_tree(source_dir() / "engine/tests/fixtures/calendar/vault", vault);
    // The flag is read at each request, so a test can take the feed down between two runs without
    // touching the configuration.
    server.handle("/api/2/events", [this](const RecordedRequest&) {
      return feed_up ? FakeReply::json(kFeed) : FakeReply::text("down", 500);
    });
    sources(true);
    write_file(vault / "state/events-seen.md", kLedger);
  }
  // The whole file is written anew, so a line that a test adds to it must be added after this
  // call.
  void sources(bool enabled) const {
    write_file(vault / "config/events.yaml",
               "timezone: America/Chicago\nsources:\n  - {name: Campus, type: localist, url: '" +
                   server.base_url() + "/api/2/events', enabled: " + (enabled ? "true" : "false") +
                   "}\n");
  }
  // The defaults describe the same day twice, as the pinned clock and as the date argument; a test
  // that moves one must move the other.
  ProcessResult rank(const RunOptions& options = kEventsPinned,
                     std::string_view today = "2025-03-04") const {
    return run_rank(vault, today, options);
  }
  std::vector<std::string> approvals() const {
    std::vector<std::string> names;
    // A run that files nothing may leave no approvals directory, and that counts as an empty list.
    if (!fs::exists(vault / "approvals")) return names;
    for (const auto& e : fs::directory_iterator(vault / "approvals")) {
      names.push_back(e.path().filename().string());
    }
    // Directory iteration has no fixed order, so the names are sorted before tests compare them
    // with a list.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The literals break after \x93 because a hex escape takes in as many hex digits as follow:
// written together, \x93 and 19:30 would be read as one overlong escape. Town Hall, judged unsure,
// is listed in the lower section beside the unjudged Pottery.
const std::string kRoster =
    "# Event roster \xE2\x80\x94 regenerated every run. Verdicts live in `state/events-seen.md`; "
    "the "
    "second section is the audit trail for what the filter dropped.\r\n"
    "\r\n"
    "## Coming up \xE2\x80\x94 relevant (next 90 days)\r\n"
    "\r\n"
    "### Wed 2025-03-05\r\n"
    "\r\n"
    "- 18:00\xE2\x80\x93"
    "19:30 · **Robotics Night** · Engineering · @ Hall 2 · `localist:1`\r\n"
    "- 19:00\xE2\x80\x93"
    "20:00 · **Chess Club** · Engineering · `localist:2`\r\n"
    "### Thu 2025-03-06\r\n"
    "\r\n"
    "- 10:00\xE2\x80\x93"
    "11:00 · **Advising Session** · Engineering · @ Room 4 · `localist:3`\r\n"
    "\r\n"
    "## Everything else \xE2\x80\x94 unjudged to 90 days, judged and filtered to 14\r\n"
    "\r\n"
    "- Fri 2025-03-07 12:00 · Town Hall · Engineering · `localist:4`\r\n"
    "- Sat 2025-03-08 12:00 · Pottery · Engineering · `localist:5` · Campus\r\n";

// One run is checked across the files it writes, then repeated on the same vault to show that the
// proposals are not made twice.
TEST(EventsRank, FeedLedgerRosterDigestAndCards) {
  EventsVault v;
  auto r = v.rank();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(v.vault / "state/events.md"), kRoster);
  // Five events give three files: events 1 and 2 share the digest, 3 and 4 get a card each, and 5
  // has no verdict and gets none.
  EXPECT_EQ(v.approvals(), (std::vector<std::string>{"event-advising-session-2025-03-06.md",
                                                     "event-check-town-hall-2025-03-07.md",
                                                     "events-digest-2025-03-04.md"}));
  const std::string digest = read_file(v.vault / "approvals/events-digest-2025-03-04.md");
  // The match runs from the count to the button block, so no third event can stand between them
  // unnoticed. Robotics Night has its strength and reason on a second line; Chess Club has none.
  EXPECT_NE(digest.find("**2 events worth a look.** Tick the ones you want on your calendar, then "
                        "Approve. Anything left unticked is declined.\r\n\r\n"
                        "- [ ] Wed 3/5 18:00 · Robotics Night · Engineering · Hall 2 · "
                        "`localist:1`\r\n      strong: Builds robots\r\n"
                        "- [ ] Wed 3/5 19:00 · Chess Club · Engineering · `localist:2`\r\n\r\n"
                        "```meta-bind-button\r\n"),
            std::string::npos)
      << digest;
  EXPECT_NE(digest.find("expires: 2025-03-05\r\n"), std::string::npos);
  const std::string required =
      read_file(v.vault / "approvals/event-advising-session-2025-03-06.md");
  EXPECT_NE(required.find("title: Required · Advising Session · Thu 6 Mar 10\xE2\x80\x93"
                          "11am"),
            std::string::npos)
      << required;
  EXPECT_NE(required.find("**Brisol thinks this is required of you.** Required each term"),
            std::string::npos);
  const std::string check = read_file(v.vault / "approvals/event-check-town-hall-2025-03-07.md");
  EXPECT_NE(check.find("label: Reject"), std::string::npos);
  const std::string ledger = read_file(v.vault / "state/events-seen.md");
  // Events in the digest and events with their own card both get a proposed line. Event 5 was not
  // proposed and is not in this list.
  for (const char* uid : {"localist:1", "localist:2", "localist:3", "localist:4"}) {
    EXPECT_NE(ledger.find(std::string("- ") + uid + " · proposed 2025-03-04\r\n"),
              std::string::npos)
        << uid;
  }
  // The day file counts the two cards and the digest's events and lists the relevant events.
  const std::string today = read_file(v.vault / "state/today.md");
  EXPECT_NE(today.find("**Approvals: 2 pending** (oldest 0d) · **Events: 2 in today's digest**"),
            std::string::npos)
      << today;
  // The events are in order of start time, and Town Hall is missing because an unsure verdict does
  // not make it relevant.
  EXPECT_NE(today.find("## Coming up\r\n\r\n- Wed 3/5 18:00 · Robotics Night · Hall 2 · "
                       "Engineering\r\n- Wed 3/5 19:00 · Chess Club · Engineering\r\n"
                       "- Thu 3/6 10:00 · Advising Session · Room 4 · Engineering\r\n"),
            std::string::npos)
      << today;

  // A second run files nothing more and appends no line.
  r = v.rank();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(v.approvals().size(), 3u);
  // The proposed lines from the first run are already there, so the ledger must come out byte for
  // byte the same.
  EXPECT_EQ(read_file(v.vault / "state/events-seen.md"), ledger);
}

TEST(EventsRank, AFailingFeedKeepsTheRosterAndDisabledSourcesWriteNothing) {
  EventsVault v;
  ASSERT_EQ(v.rank().exit_code, 0);
  const std::string roster = read_file(v.vault / "state/events.md");
  // From here on the server answers 500, so the events in the next roster cannot come from a fresh
  // feed.
  v.feed_up = false;
  auto r = v.rank();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Campus"), std::string::npos) << r.out;
  const std::string kept = read_file(v.vault / "state/events.md");
  // The three events judged relevant must still be listed, whatever else the rewritten roster
  // holds.
  for (const char* uid : {"`localist:1`", "`localist:2`", "`localist:3`"}) {
    EXPECT_NE(kept.find(uid), std::string::npos) << kept;
  }

  EventsVault off;
  off.sources(false);
  // The added setting has a word where a number of days belongs, and the run must still end with
  // 0. It is appended after sources(false), which would have overwritten it.
  write_file(off.vault / "config/events.yaml",
             read_file(off.vault / "config/events.yaml") + "roster_window_days: soon\n");
  r = off.rank();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(fs::exists(off.vault / "state/events.md"));
  EXPECT_FALSE(fs::exists(off.vault / "approvals"));
  EXPECT_EQ(read_file(off.vault / "state/events-seen.md"), kLedger);
  // A disabled source is not even asked for its feed.
  EXPECT_TRUE(off.server.requests().empty());
}

// The first run files the digest, the test edits it as the student would, and the second run acts
// on that answer.
TEST(EventsRank, TheAnsweredDigestIsSettledTheNextDay) {
  EventsVault v;
  ASSERT_EQ(v.rank().exit_code, 0);
  const fs::path card = v.vault / "approvals/events-digest-2025-03-04.md";
  std::string text = read_file(card);
  const std::size_t tick = text.find("- [ ] Wed 3/5 18:00 · Robotics Night");
  ASSERT_NE(tick, std::string::npos);
  // Both replacements keep the length of what they replace or name it exactly: "- [ ]" is 5
  // characters and "status: pending" is 15.
  text.replace(tick, 5, "- [x]");
  const std::size_t status = text.find("status: pending");
  text.replace(status, 15, "status: approved");
  write_file(card, text);
  // This is the date in the digest's expires field, and an approved digest is still settled on it.
  const auto r = v.rank(kNextDay, "2025-03-05");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The ticked event becomes a calendar card, the answered digest moves to the archive, and Chess
  // Club, left unticked, is written to the ledger as declined.
  EXPECT_TRUE(fs::exists(v.vault / "approvals/calendar-event-robotics-night.md"));
  EXPECT_TRUE(fs::exists(v.vault / "archive/events-digest-2025-03-04.md"));
  EXPECT_NE(read_file(v.vault / "state/events-seen.md").find("- localist:2 · declined 2025-03-05"),
            std::string::npos);
  EXPECT_NE(r.out.find("approvals: 1 executed"), std::string::npos) << r.out;
}

// A verdict ledger that cannot be read is not an empty one: every event would look unjudged and
// unproposed, so the run files no card and leaves the roster; the next run reads it whole.
TEST(EventsRank, ALedgerThatCannotBeReadFilesNoCard) {
  EventsVault v;
  const fs::path ledger = v.vault / "state/events-seen.md";
  fs::remove(ledger);
  // A directory at the ledger's path exists but cannot be read as a file, which sets this case
  // apart from a missing ledger.
  fs::create_directory(ledger);
  auto r = v.rank();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Both streams are joined so that the check does not depend on which of them carries the
  // message.
  EXPECT_NE((r.out + r.err).find("ledger: ledger unreadable: Is a directory"), std::string::npos)
      << r.out << r.err;
  EXPECT_EQ(v.approvals(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(v.vault / "state/events.md"));

  // fs::remove deletes a directory only when it is empty, so this step also needs the failed run
  // to have put nothing in it.
  fs::remove(ledger);
  write_file(ledger, kLedger);
  r = v.rank();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The same three cards and the same roster as from a fresh vault show that the failed run left
  // nothing behind that changes the next one.
  EXPECT_EQ(v.approvals().size(), 3u);
  EXPECT_EQ(read_file(v.vault / "state/events.md"), kRoster);
}

}  // namespace
}  // namespace brisol::testing
