// Whole-process `judge` runs of the event and label passes against loopback fake services under
// a pinned clock: printed lines, the requests as the services saw them, the event verdict ledger
// and the stamped cards.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/fake_service.hpp"
#include "support/judge_script.hpp"
#include "support/support.hpp"

namespace brisol::testing {
namespace {

using Lines = std::vector<std::string>;

// The same id is spelled out inside kRejectedCard's text, and the telemetry check compares the
// sent correction with this constant, so the two must change together.
constexpr const char* kLaterJid = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kLaterFeedUrl = "https://campus.example/events.ics?key=S3CRET";
// Printed first by each run in a vault without a flagged task. The "credit" vault has one, which
// is why its test looks only at the last lines.
constexpr const char* kEnrichNothing = "judge: nothing to enrich";

// Feed order is also the order in which the tests expect the events to be judged. Only the first
// event has an end and a place, and all three fall after the pinned day, 2026-03-04. The engine
// names each one "ics:" plus its UID.
const char* const kLaterFeed =
    "BEGIN:VCALENDAR\r\n"
    "BEGIN:VEVENT\r\nUID:fair-1\r\nSUMMARY:Career fair\r\nDTSTART:20260310T100000\r\n"
    "DTEND:20260310T140000\r\nLOCATION:Union\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:robot-2\r\nSUMMARY:Robotics night\r\nDTSTART:20260311T180000\r\n"
    "END:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:chess-3\r\nSUMMARY:Chess club\r\nDTSTART:20260312T190000\r\n"
    "END:VEVENT\r\n"
    "END:VCALENDAR\r\n";

// Builds a /judge-event reply. Without a jid the key is left out altogether rather than sent as
// null, and the ledger line then has no jid field.
FakeReply verdict(std::string_view word, std::string_view why, double confidence,
                  std::optional<std::string> jid = std::nullopt) {
  JsonValue reply = {{"verdict", {{"verdict", word}, {"why", why}, {"confidence", confidence}}}};
  if (jid) reply["judgment_id"] = *jid;
  return FakeReply::json(reply);
}

// Expects a JSON body with item.uid, so it fits only requests to /judge-event; judged_uids checks
// the path before calling it.
std::string uid_of(const RecordedRequest& request) {
  return JsonValue::parse(request.body)["item"]["uid"].get<std::string>();
}

// The uids sent to /judge-event, in order.
Lines judged_uids(const FakeService& service) {
  Lines uids;
  for (const RecordedRequest& r : service.requests()) {
    // Counts what was sent, not what was accepted: an event whose answer is refused still appears
    // here, as ics:fair-1 does in the "odd" vault.
    if (r.path == "/judge-event") uids.push_back(uid_of(r));
  }
  return uids;
}

// Matches on the path alone, whatever the method or the reply, so a count of 0 shows that no such
// request reached this service.
std::size_t requests_to(const FakeService& service, std::string_view path) {
  std::size_t n = 0;
  for (const RecordedRequest& r : service.requests()) n += r.path == path ? 1 : 0;
  return n;
}

// Each test prepares one or more vaults, each with a service of its own, adds the runs under
// section names, calls go() once and only then reads sections, files and requests.
class JudgeLaterPasses : public ::testing::Test {
 protected:
  // A signed-in vault whose service has no mail, no Gmail items and no rules to offer, so only
  // the passes under test print.
  FakeService& vault(const std::string& name) {
    // Held by pointer because tests keep the returned reference while adding more vaults: growing
    // the vector moves the pointers, not the services.
    services_.push_back(std::make_unique<FakeService>());
    FakeService& service = *services_.back();
    script_.sign_in(dir_ / name, service);
    // Names the actor whose answers count as the student's. The label test relies on it to tell a
    // student's rejection from an agent's.
    write_file(dir_ / name / "config/actor.yaml", "human_actor: student\n");
    service.reply("/judge-rules", FakeReply::json(JsonValue{{"rules", JsonValue::array()}}));
    service.reply("/mail-pull", FakeReply::json({{"messages", JsonValue::array()},
                                                 {"mailboxes", JsonValue::array()},
                                                 {"more", false}}));
    service.reply("/gmail-read", FakeReply::json({{"items", JsonValue::array()}}));
    return service;
  }
  // A vault with one enabled ICS source at `url`, which the service proxies unless told not to.
  FakeService& events_vault(const std::string& name, const std::string& extra_config = "",
                            const std::string& url = kLaterFeedUrl) {
    // The extra config goes after the sources list as further top-level keys, for example
    // "judge_per_run_cap: 0", so it must start at the left margin and end with a line feed.
    FakeService& service = vault(name);
    write_file(dir_ / name / "config/events.yaml",
               "sources:\n  - {name: Campus, type: ics, url: '" + url + "', enabled: true}\n" +
                   extra_config);
    // The feed is keyed by the same URL as in the config above. A test that wants the proxy to
    // fail replaces the /events reply after this call.
    service.serve_events({{url, kLaterFeed}});
    return service;
  }
  void judge(const std::string& section, const std::string& name) {
    script_.judge(section, dir_ / name);
  }
  void go() {
    script_.go();
    // Checks the script as a whole; each engine run's own status is the "exit 0" line in its
    // section. A failed assertion here returns from go() only, not from the calling test.
    ASSERT_EQ(script_.result().exit_code, 0) << script_.result().out << script_.result().err;
  }
  Lines section(const std::string& name) const { return script_.section(name); }
  std::string file(const std::string& rel) const { return read_file(dir_ / rel); }

  // Must stay declared before script_, whose initializer reads dir_.path(); members are built in
  // declaration order.
  TempDir dir_;
  JudgeScript script_{dir_.path()};
  std::vector<std::unique_ptr<FakeService>> services_;
};

// Covers the three ways an answer can end: recorded as given, recorded as unsure when the service
// gives a cause instead of a verdict, or refused and left out of the ledger.
TEST_F(JudgeLaterPasses, EventVerdictsAreRecordedOnceInTheLedger) {
  FakeService& service = events_vault("judged");
  service.handle("/judge-event", [](const RecordedRequest& r) {
    const std::string uid = uid_of(r);
    if (uid == "ics:fair-1") return verdict("opportunity", "Meet employers", 0.7, kLaterJid);
    // The reason holds the ledger's own field separator, double quotes and a line feed. The ledger
    // must turn them into a hyphen, single quotes and a space, or the entry would break into extra
    // fields or lines.
    if (uid == "ics:robot-2") return verdict("drop", "a \xC2\xB7 b \"c\"\nd", 0.9);
    // There is no verdict in this reply. It becomes unsure with confidence 0.00, and the cause
    // "truncated" ends up in the ledger's reason.
    return FakeReply::json(JsonValue{{"cause", "truncated"}, {"tier", 3}});
  });
  judge("first", "judged");
  // The same vault again: whatever keeps the events from being sent twice has to come from the
  // ledger that the first run left on disk.
  judge("second", "judged");

  // A settled series is never sent; a word outside the verdicts is refused and not recorded.
  FakeService& odd = events_vault("odd");
  // An executed event-check card with this series_uid settles the series, so ics:robot-2 needs no
  // ledger line to be passed over.
  write_file(dir_ / "odd/archive/check-robot.md",
             "---\nid: appr_00000000c1\ntype: approval\nkind: event-check\nstatus: executed\n"
             "series_uid: ics:robot-2\n---\n");
  odd.handle("/judge-event", [](const RecordedRequest& r) {
    return uid_of(r) == "ics:fair-1" ? verdict("maybe", "", 0.4) : verdict("drop", "", 0.5);
  });
  judge("odd", "odd");
  go();

  // The unsure event counts as judged, so the total is 3; confidences are printed with two
  // decimals.
  EXPECT_EQ(section("first"),
            (Lines{kEnrichNothing, "events ics:fair-1: opportunity (0.70)",
                   "events ics:robot-2: drop (0.90)", "events ics:chess-3: unsure (0.00)",
                   "events: 3 judged", "exit 0"}));
  // Compared byte for byte, with the CRLF line ends and the header that the engine writes. Only
  // ics:fair-1 got a judgment id, so only its line has a jid field.
  EXPECT_EQ(file("judged/state/events-seen.md"),
            std::string("# Event verdict ledger \xE2\x80\x94 append-only. One verdict per uid, "
                        "forever; delete a line to force a deliberate re-judge.\r\n"
                        "- ics:fair-1 \xC2\xB7 Career fair \xC2\xB7 verdict:opportunity \xC2\xB7 "
                        "why:\"Meet employers\" \xC2\xB7 jid:") +
                kLaterJid +
                " \xC2\xB7 first seen 2026-03-04\r\n"
                "- ics:robot-2 \xC2\xB7 Robotics night \xC2\xB7 verdict:drop \xC2\xB7 why:\"a - b "
                "'c' d\" \xC2\xB7 first seen 2026-03-04\r\n"
                "- ics:chess-3 \xC2\xB7 Chess club \xC2\xB7 verdict:unsure \xC2\xB7 why:\"the "
                "judgment service answered truncated\" \xC2\xB7 first seen 2026-03-04\r\n");
  EXPECT_EQ(section("second"), (Lines{kEnrichNothing, "events: 0 judged", "exit 0"}));
  // Three requests over both runs together, which shows that the second run asked nothing.
  EXPECT_EQ(judged_uids(service), (Lines{"ics:fair-1", "ics:robot-2", "ics:chess-3"}));

  // The index counts this service's requests on every path, and the third is the first event. A
  // pass that asks more or fewer questions before the events would shift it.
  const JsonValue sent = JsonValue::parse(service.requests()[2].body);
  EXPECT_EQ(sent["kind"], "event");
  EXPECT_EQ(sent["accepts"], JsonValue::array({"unsure"}));
  // The feed's 20260310T100000 is sent in the extended form without seconds, and without a zone.
  EXPECT_EQ(sent["item"]["start"], "2026-03-10T10:00");
  EXPECT_EQ(sent["item"]["end"], "2026-03-10T14:00");
  EXPECT_EQ(sent["item"]["source"], "Campus");

  // The settled ics:robot-2 gets no line at all, and the refused answer is printed but not
  // counted, which leaves 1 judged out of three events.
  EXPECT_EQ(section("odd"),
            (Lines{kEnrichNothing, "events ics:fair-1: refused (maybe is not a verdict)",
                   "events ics:chess-3: drop (0.50)", "events: 1 judged", "exit 0"}));
  EXPECT_EQ(judged_uids(odd), (Lines{"ics:fair-1", "ics:chess-3"}));
  EXPECT_EQ(file("odd/state/events-seen.md").find("fair-1"), std::string::npos);
}

TEST_F(JudgeLaterPasses, AFeedTheProxyCannotFetchIsFetchedDirectlyWithoutSessionHeaders) {
  // Plays the feed's own host, apart from the judgment service, so the test can see which headers
  // travel with a direct fetch.
  FakeService feed_server;
  feed_server.reply("/campus.ics", FakeReply::text(kLaterFeed));
  const std::string url = feed_server.base_url() + "/campus.ics";
  FakeService& service = events_vault("direct", "", url);
  // Replaces the feed reply that events_vault has just set, so the order of these two calls
  // matters. The 502 is what sends the engine to the feed's own URL.
  service.reply("/events", FakeReply::json(JsonValue{{"error", "fetch refused"}}, 502));
  service.handle("/judge-event",
                 [](const RecordedRequest&) { return verdict("opportunity", "", 0.6); });
  judge("direct", "direct");
  go();

  EXPECT_EQ(section("direct"),
            (Lines{kEnrichNothing, "events ics:fair-1: opportunity (0.60)",
                   "events ics:robot-2: opportunity (0.60)",
                   "events ics:chess-3: opportunity (0.60)", "events: 3 judged", "exit 0"}));
  // One try through the proxy, then one direct fetch: the fallback does not ask the proxy again
  // for the same feed.
  EXPECT_EQ(requests_to(service, "/events"), 1u);
  const auto fetched = feed_server.requests();
  ASSERT_EQ(fetched.size(), 1u);
  // The session token and the service key belong to the judgment service alone and must not reach
  // a host named in the events config.
  EXPECT_EQ(fetched[0].header("authorization"), std::nullopt);
  EXPECT_EQ(fetched[0].header("apikey"), std::nullopt);
}

// Three stops compared: the service's daily cap in mid-run, a cap of 0 in the vault's config, and
// credit that already ran out in the enrichment pass.
TEST_F(JudgeLaterPasses, TheCapsAndRunningOutOfCreditLeaveEventsForTheNextSlot) {
  FakeService& capped = events_vault("capped");
  // Answers are used in order. The third event is sent but gets "capped" instead of a verdict, so
  // it is counted as left over: 2 judged, 1 left.
  capped.script("/judge-event", {verdict("drop", "", 0.5), verdict("drop", "", 0.5),
                                 FakeReply::json(JsonValue{{"outcome", "capped"}})});
  judge("capped", "capped");

  FakeService& none = events_vault("none", "judge_per_run_cap: 0\n");
  judge("none", "none");

  FakeService& credit = events_vault("credit");
  // The flagged task makes the enrichment pass ask first, so the out-of-credit answer arrives
  // before any event is sent.
  write_file(dir_ / "credit/tasks/a.md",
             "---\nid: task_00000000aa\ntitle: Problem set 3\nneeds_enrichment: true\n---\n");
  credit.reply("/judge-task", FakeReply::json(JsonValue{{"unavailable", "out of credit"}}));
  // A usable answer stands ready, so an event sent by mistake would be judged and change both the
  // totals and the request count below.
  credit.reply("/judge-event", verdict("drop", "", 0.5));
  judge("credit", "credit");
  go();

  // Only the event path was capped: no stop line at the end.
  EXPECT_EQ(
      section("capped"),
      (Lines{kEnrichNothing, "events ics:fair-1: drop (0.50)", "events ics:robot-2: drop (0.50)",
             "events: 2 judged, 1 left for the next slot (the daily judgment cap)", "exit 0"}));
  EXPECT_EQ(section("none"),
            (Lines{kEnrichNothing, "events: 0 judged, 3 left for the next slot", "exit 0"}));
  EXPECT_EQ(requests_to(none, "/judge-event"), 0u);

  const Lines out = section("credit");
  // Guards the iterator arithmetic below, which needs at least three lines.
  ASSERT_GE(out.size(), 3u) << ::testing::PrintToString(out);
  EXPECT_EQ(Lines(out.end() - 3, out.end()),
            (Lines{"events: 0 judged, 3 left for the next slot (out of credit on Brisol's side)",
                   "judge: the service answered out of credit on Brisol's side, so the rest of "
                   "the batch was not sent",
                   "exit 0"}));
  EXPECT_EQ(requests_to(credit, "/judge-event"), 0u);
}

// The judgment id repeats kLaterJid. The "a11" at the end of the card's id is its first occurrence
// in the text, which the test uses to make a second card.
const char* const kRejectedCard =
    "---\nid: appr_0000000a11\ntype: approval\nkind: amend\ntitle: \"Essay estimate\"\n"
    "status: pending\ncreated_by: enrich\njudgment_id: 0f8fad5b-d9cb-469f-a165-70867728950e\n"
    "judgment_kind: task\n---\nEstimate for the essay.\n";

TEST_F(JudgeLaterPasses, AStudentsAnswerOnAJudgedCardIsReportedOnce) {
  FakeService& service = vault("labels");
  write_file(dir_ / "labels/archive/essay.md", kRejectedCard);
  service.reply("/telemetry", FakeReply::json(JsonValue::object()));
  // The rejection goes through the engine's own write command rather than into the file by hand,
  // so that the change is made under a named actor.
  script_.run("answer", "write --vault " + (dir_ / "labels").string() +
                            " --actor student set archive/essay.md status=rejected");
  judge("first", "labels");
  // The first run stamps reported_at on the card, and the second must then find nothing to send.
  judge("second", "labels");

  // The service does not know two of the judgments; a status set by an agent says nothing.
  FakeService& unowned = vault("unowned");
  write_file(dir_ / "unowned/archive/essay.md", kRejectedCard);
  std::string by_agent = kRejectedCard;
  // Turns appr_0000000a11 into appr_0000000b22: another card, on the same judgment.
  by_agent.replace(by_agent.find("a11"), 3, "b22");
  write_file(dir_ / "unowned/archive/other.md", by_agent);
  // The number is the service's own. The run prints it as it came, hence "sent 1, 2 not accepted"
  // although only one label went out.
  unowned.reply("/telemetry", FakeReply::json(JsonValue{{"unowned", 2}}));
  script_.run("answer-unowned", "write --vault " + (dir_ / "unowned").string() +
                                    " --actor student set archive/essay.md status=rejected");
  script_.run("answer-agent", "write --vault " + (dir_ / "unowned").string() +
                                  " --actor agent:brisol.enrich set archive/other.md "
                                  "status=rejected");
  judge("unowned", "unowned");
  go();

  EXPECT_EQ(section("first"), (Lines{kEnrichNothing, "labels: sent 1", "exit 0"}));
  EXPECT_EQ(section("second"), (Lines{kEnrichNothing, "exit 0"}));
  ASSERT_EQ(requests_to(service, "/telemetry"), 1u);
  for (const RecordedRequest& r : service.requests()) {
    if (r.path != "/telemetry") continue;
    // An exact match, so the keys must come in sorted order. The correction's time has
    // milliseconds, while the stamp on the card below stops at whole seconds.
    EXPECT_EQ(r.body,
              std::string(R"({"corrections": [{"field": "decision", "item_id": "appr_0000000a11", )"
                          R"("judgment_id": ")") +
                  kLaterJid +
                  R"(", "judgment_kind": "task", "kind": "approval", "ours": "proposed", )"
                  R"("theirs": "rejected", "ts": "2026-03-04T08:00:00.000Z"}], "events": []})");
  }
  EXPECT_NE(file("labels/archive/essay.md").find("reported_at: \"2026-03-04T08:00:00Z\"\r\n"),
            std::string::npos)
      << file("labels/archive/essay.md");

  EXPECT_EQ(section("unowned"),
            (Lines{kEnrichNothing, "labels: sent 1, 2 not accepted (judgment not on this account)",
                   "exit 0"}));
  // An agent's rejection is neither sent nor stamped.
  EXPECT_EQ(file("unowned/archive/other.md").find("reported_at"), std::string::npos);
}

}  // namespace
}  // namespace brisol::testing
