/*
 * Checks the Gmail pass against a fake service and a vault on disk. The first two tests call the
 * uid check and the card renderer directly; the others script replies to /gmail-read, run the pass
 * and compare its printed lines, the files it left and the request bodies it sent. The bodies
 * matter most for acknowledgements, which show up only in the `ack` list of the following read.
 * Several tests run the pass twice on one vault, because the ledger and the heads-up take effect
 * across runs.
 */
#include "judgment/gmail_pass.hpp"

#include <gtest/gtest.h>

#include "support/service_pass_fixture.hpp"
#include "text/canonical_json.hpp"

namespace brisol::judgment {
namespace {

namespace fs = std::filesystem;
using testing::FakeReply;
using testing::FakeService;
using testing::read_file;
using testing::write_file;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

// Builds an item as the service sends it: uid and tier outside, the rest in `payload`. The title
// and the why are set last, so they win over the same keys in a given payload.
JsonValue item(std::string uid, std::string tier, std::string title, JsonValue payload = {}) {
  if (payload.is_null()) payload = JsonValue::object();
  payload["title"] = std::move(title);
  payload["why"] = "Due soon";
  return {{"uid", std::move(uid)}, {"tier", std::move(tier)}, {"payload", payload}};
}

// The bodies in the order the requests came. Each test has its own fixture, but the runs within
// one test add to the same list.
std::vector<JsonValue> gmail_bodies(const FakeService& service) {
  std::vector<JsonValue> bodies;
  for (const auto& r : service.requests()) {
    if (r.path == "/gmail-read") bodies.push_back(*parse_json(r.body));
  }
  return bodies;
}

// A folder that was never made counts as empty, since the pass makes approvals/ only when it files
// a card.
std::size_t files_in(const fs::path& folder) {
  if (!fs::exists(folder)) return 0;
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
  return n;
}

struct GmailFixture : testing::ServicePassFixture {
  // The default of 900 seconds leaves time for all reads; a test about running out passes less.
  Lines run(std::chrono::nanoseconds left = 900s) {
    return run_gmail_pass(
        {.vault = vault.path(), .client = client, .via = "cli", .run_id = "r1", .left = left});
  }
};

TEST(GmailUid, UidsThatWouldNotReadBackFromTheLedgerAreMalformed) {
  // Some strings are split before the "b" because a hex escape takes every hex digit that follows:
  // "\x7Fb" would be read as one escape. The last three cases are a leading space, a trailing
  // no-break space and an empty uid, which trimming or parsing the ledger would change or lose.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"msg-1", std::nullopt},
      {"a\nb", "the uid carries a line break"},
      {"a\rb", "the uid carries a line break"},
      {"a\tb", "the uid carries a control character"},
      {"a\x7F"
       "b",
       "the uid carries a control character"},
      {"a\xC2\x85"
       "b",
       "the uid carries a control character"},
      {"a\xE2\x80\xA8"
       "b",
       "the uid carries a control character"},
      {"a\xE2\x80\xA9"
       "b",
       "the uid carries a control character"},
      {"a\x1E"
       "b",
       "the uid carries a control character"},
      {"a \xC2\xB7 b", "the uid carries a ledger separator"},
      {" a", "the uid carries a ledger separator"},
      {"a\xC2\xA0", "the uid carries a ledger separator"},
      {"", "the uid carries a ledger separator"},
  };
  for (const auto& [uid, problem] : cases) EXPECT_EQ(gmail_uid_problem(uid), problem) << uid;
}

// The title and the why hold placeholders such as {why} and {body}. They must come out as typed,
// which fails if a filled-in value is searched for placeholders again.
TEST(GmailCard, FilledInOnePassWithoutControlCharacters) {
  cloud::GmailItem it;
  it.uid = "g1";
  it.tier = "task";
  it.title = "Essay {why} {}\x01";
  it.why = "Prof said \x7F{body} **soon**";
  it.course = "CS\x02 101";
  it.due = "2026-03-10T17:00";
  it.effort_hours = 2.5;
  it.importance = 4;
  it.judgment_id = "0a1b2c3d-0000-4000-8000-00000000000a";
  // The `due` stands unquoted while the title, course and uid are quoted, and the judgment lines
  // appear in both frontmatters, at a different place in each.
  EXPECT_EQ(render_gmail_task_card(it, "2026-03-04", "2026-03-18"),
            "---\ntype: approval\nkind: task\ntitle: \"Essay {why} {}\"\nstatus: pending\n"
            "proposed_at: 2026-03-04\nfirst_proposed_at: 2026-03-04\nexpires: 2026-03-18\n"
            "snooze_until: null\ncreated_by: gmail\njudgment_id: "
            "0a1b2c3d-0000-4000-8000-00000000000a\njudgment_kind: email\nsource_uid: \"g1\"\n---\n"
            "\nProf said {body} **soon**\n\n```task\n---\ntitle: \"Essay {why} {}\"\n"
            "course: \"CS 101\"\ndomain: school\ndue: 2026-03-10T17:00\neffort_hours: 2.5\n"
            "effort_confidence: low\neffort_source: inferred\nimportance: 4\n"
            "importance_reason: \"Prof said {body} **soon**\"\nstatus: active\nprogress: 0\n"
            "created_by: gmail\nsource_uid: \"g1\"\njudgment_id: "
            "0a1b2c3d-0000-4000-8000-00000000000a\njudgment_kind: email\n"
            "needs_enrichment: false\n---\n\nFrom email. Prof said {body} **soon**\n```\n");
}

TEST_F(GmailFixture, SeenAndMalformedItemsAndTheAcknowledgement) {
  // old-1 counts as handled through this line alone; no card for it exists in the vault.
  write_file(vault / "state/ingest-seen.md", "# ledger\n- old-1 · Old · first seen 2026-03-01\n");
  write_file(vault / "config/ingest.yaml", "timezone: America/Chicago\n");
  // g6's uid holds a line separator; g7 comes twice in one batch.
  service.serve_gmail({item("old-1", "task", "Old"),
                       item("g5", "task", "Quiz", {{"due", "March 5"}}),
                       item("g6\xE2\x80\xA8x", "task", "Bad uid"),
                       item("g7", "information", "News"), item("g7", "information", "News")});
  // Five items give two refusals and one drop: old-1 is acknowledged without a line or a count,
  // and the second g7 does not raise the drop count.
  EXPECT_EQ(run(),
            (Lines{"gmail g5: not written (malformed due (\"March 5\"))",
                   "gmail g6\xE2\x80\xA8x: not written (the uid carries a control character)",
                   "gmail: 0 task(s), 0 proposed, 1 dropped as information, 2 skipped as "
                   "malformed"}));
  EXPECT_EQ(files_in(vault / "approvals"), 0u);
  const auto bodies = gmail_bodies(service);
  ASSERT_EQ(bodies.size(), 2u);
  // Nothing is handled yet at the first read, so its `ack` is empty. The zone comes from
  // config/ingest.yaml.
  EXPECT_EQ(canonical_json(bodies[0]),
            R"({"accepts": ["completion"], "ack": [], "timezone": "America/Chicago"})");
  // The seen item and the information item (once) are acknowledged; the malformed ones are not.
  EXPECT_EQ(canonical_json(bodies[1]["ack"]), R"(["old-1", "g7"])");
  const std::string ledger = read_file(vault / "state/ingest-seen.md");
  // A dropped mail is recorded as "(email)", so its title "News" stays out of the ledger. g5 must
  // be absent, or its next arrival would count as handled.
  EXPECT_NE(ledger.find("- g7 · (email) · first seen 2026-03-04\r\n"), std::string::npos) << ledger;
  EXPECT_EQ(ledger.find("g5"), std::string::npos) << ledger;

  // Next run: the malformed items come again and are again refused.
  const Lines again = run();
  // Counts start at zero for each run, and g7 is not dropped a second time because it was settled
  // in the first one.
  EXPECT_EQ(again.back(),
            "gmail: 0 task(s), 0 proposed, 0 dropped as information, 2 skipped as malformed");
}

TEST_F(GmailFixture, AtMostThreeReadsAndNoneWithoutTime) {
  int n = 0;
  // Each call returns a new uid and claims that more is waiting, so only the pass's own limit can
  // end the loop.
  service.handle("/gmail-read", [&](const testing::RecordedRequest&) {
    ++n;
    return FakeReply::json(
        {{"items", JsonValue::array({item("u" + std::to_string(n), "information", "x")})},
         {"more", true},
         {"deferred", 1}});
  });
  // The fourth reply also carries an item and a deferral, yet both counts stay at 3: the closing
  // read is made only to acknowledge.
  EXPECT_EQ(run(), (Lines{"gmail: 0 task(s), 0 proposed, 3 dropped as information, 3 deferred by "
                          "the service"}));
  // Three reads that handle items, then the acknowledgement of the third batch.
  const auto bodies = gmail_bodies(service);
  ASSERT_EQ(bodies.size(), 4u);
  // u1 and u2 went out with the second and third reads, so only the third batch is left to
  // acknowledge.
  EXPECT_EQ(canonical_json(bodies[3]["ack"]), R"(["u3"])");

  // Under the margin: no read at all, three zeros.
  EXPECT_EQ(run(119s), (Lines{"gmail: 0 task(s), 0 proposed, 0 dropped as information"}));
  EXPECT_EQ(gmail_bodies(service).size(), 4u);
}

TEST_F(GmailFixture, ReadFailuresAndTheQuietHeadsUp) {
  // Open items stay in info/; a closed one moves to archive/.
  const auto open_quiet = [&] {
    std::size_t open = 0;
    if (!fs::exists(vault / "info")) return open;
    for (const auto& e : fs::directory_iterator(vault / "info")) {
      // Adds one for each file holding the heads-up's key, so a second open heads-up would show as
      // 2.
      open += read_file(e.path()).find("gmail-source:quiet") != std::string::npos;
    }
    return open;
  };
  service.script("/gmail-read",
                 {FakeReply::json({{"items", JsonValue::array()}, {"went_quiet", true}})});
  // A first reply without items ends the run before the summary, so the quiet line stands alone.
  // The second run prints it again but must not open a second heads-up.
  EXPECT_EQ(run(), (Lines{"gmail: no mail found in the connected Gmail for 7 days"}));
  EXPECT_EQ(run(), (Lines{"gmail: no mail found in the connected Gmail for 7 days"}));
  EXPECT_EQ(open_quiet(), 1u);

  // Stands for a Gmail that is not connected: no line at all, but the heads-up from the runs above
  // must be closed.
  service.script("/gmail-read", {FakeReply::json({{"quiet", true}, {"reason", "no_gmail_scope"}})});
  EXPECT_EQ(run(), Lines{});
  EXPECT_EQ(open_quiet(), 0u);

  // An expired connection is a Gmail problem too, but one the student can mend, so it does get a
  // line.
  service.script("/gmail-read", {FakeReply::json({{"quiet", true}, {"reason", "expired"}})});
  EXPECT_EQ(run(), (Lines{"gmail: skipped (gmail is not connected; re-connect from settings)"}));
  // This error text is recognised and gets its own wording; the plain 500 below falls back to the
  // status and the text sent.
  service.script("/gmail-read", {FakeReply::json({{"error",
                                                   "Google sign-in is not configured on this "
                                                   "deployment"}},
                                                 503)});
  EXPECT_EQ(run(), (Lines{"gmail: skipped (google sign-in is not configured on this deployment)"}));
  service.script("/gmail-read", {FakeReply::json({{"error", "boom"}}, 500)});
  EXPECT_EQ(run(), (Lines{"gmail: skipped (the service refused (HTTP 500: boom))"}));
}

TEST_F(GmailFixture, ALostAcknowledgementOnlyAcknowledgesNextTime) {
  // Two replies for each run: the first run gets g1 and then loses the acknowledgement to a 502,
  // the second gets g1 again and then an empty reply.
  service.script("/gmail-read",
                 {FakeReply::json({{"items", JsonValue::array({item("g1", "task", "Essay 1")})}}),
                  FakeReply::json({{"error", "gone"}}, 502),
                  FakeReply::json({{"items", JsonValue::array({item("g1", "task", "Essay 1")})}}),
                  FakeReply::json({{"items", JsonValue::array()}})});
  EXPECT_EQ(run(), (Lines{"gmail g1: task (proposed task-essay-1.md)",
                          "gmail: 1 written but not acknowledged (the service refused (HTTP 502: "
                          "gone)); they will come back next slot",
                          "gmail: 0 task(s), 1 proposed, 0 dropped as information"}));
  // g1 is in the ledger from the first run, so it is neither proposed nor printed again, and the
  // vault still holds one card.
  EXPECT_EQ(run(), (Lines{"gmail: 0 task(s), 0 proposed, 0 dropped as information"}));
  EXPECT_EQ(files_in(vault / "approvals"), 1u);
  // The last request is the second run's closing read, which delivers the acknowledgement that was
  // lost.
  EXPECT_EQ(canonical_json(gmail_bodies(service).back()["ack"]), R"(["g1"])");
}

}  // namespace
}  // namespace brisol::judgment
