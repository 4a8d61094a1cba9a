/*
 * Tests the event pass at two levels. The first tests call the request builder, the reply reader,
 * the text cleaner and the candidate selection directly with hand-made values. The EventPass
 * fixture then runs judge_campus_events as a whole against a loopback service, a temporary vault
 * and a clock that moves only when told to. Its tests set up the feed and the answers first, then
 * call run and compare the complete list of output lines, so wording and order are both checked.
 */
#include "judgment/event_judging.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_service.hpp"
#include "support/stepped_platform.hpp"
#include "support/support.hpp"
#include "text/canonical_json.hpp"

namespace brisol::judgment {
namespace {

using namespace std::chrono;
using campus::FeedEvent;
using testing::FakeReply;
using testing::FakeService;
using testing::RecordedRequest;
using testing::TempDir;
using testing::write_file;
using Lines = std::vector<std::string>;

TEST(EventJudging, TheRequestCarriesTheEventCutToItsLimits) {
  FeedEvent event;
  event.uid = "localist:7:1";
  event.series_uid = "localist:7";
  // White space inside and around the words collapses to single spaces, and the 250 letters push
  // the title past its limit.
  event.title = "  Career\n\tfair  " + std::string(250, 'x');
  event.source = "Campus";
  event.organizer = "Career  Center";
  event.location = std::string(130, 'L');
  event.url = "https://c.example/e/7";
  event.description = "  Line one.\n\nLine two.  ";
  event.categories = {"Jobs", "Networking"};
  event.audiences = {"Students"};
  // The 45 seconds must vanish from the request. No end is set, so the expected end equals the
  // start.
  event.start = CivilDateTime::at(year{2026} / 3 / 10, 10, 30, 45);
  // "Career fair " is 12 characters, so 188 letters fill the limit of 200.
  const std::string title = "Career fair " + std::string(188, 'x');
  EXPECT_EQ(canonical_json(judge_event_request(event, "strong: [robots]")),
            R"({"accepts": ["unsure"], "heuristics_seed": {"interests": "strong: [robots]"}, )"
            R"("item": {"audiences": ["Students"], "categories": ["Jobs", "Networking"], )"
            R"("description": "Line one.\n\nLine two.", "end": "2026-03-10T10:30", )"
            R"("location": ")" +
                std::string(120, 'L') +
                R"(", "organizer": "Career Center", "series_uid": "localist:7", )"
                R"("source": "Campus", "start": "2026-03-10T10:30", "title": ")" +
                title +
                R"(", "uid": "localist:7:1", "url": "https://c.example/e/7"}, )"
                R"("kind": "event"})");

  // Without a start or end, both are the epoch.
  const JsonValue bare = judge_event_request(FeedEvent{.uid = "ics:x"}, "");
  EXPECT_EQ(bare["item"]["start"], "1970-01-01T00:00");
  EXPECT_EQ(bare["item"]["end"], "1970-01-01T00:00");
}

TEST(EventJudging, TheInterestsTextIsTheWholeFileCut) {
  TempDir vault;
  // The file does not exist yet, which gives an empty text and no error.
  EXPECT_EQ(read_interests_text(vault.path()), "");
  write_file(vault / "profile/interests.md",
             "\r\n---\r\nstrong: [robots]\r\n---\r\n" + std::string(700, 'y') + "\n");
  const std::string text = read_interests_text(vault.path());
  // The leading blank line is trimmed and the CRLF line ends are read as LF, so the front matter
  // takes 25 characters and 575 letters remain of the 600.
  EXPECT_EQ(text, "---\nstrong: [robots]\n---\n" + std::string(600 - 25, 'y'));
}

TEST(EventJudging, WhysAreMadeSafeForTheLedger) {
  struct Case {
    std::string why, recorded;
  };
  // A dot without a space on both sides is no separator and stays. Its literal is split in two
  // because the "b" after \xB7 would otherwise be read as part of the hex escape.
  const std::vector<Case> cases = {
      {"a \xC2\xB7 b \"c\"", "a - b 'c'"},
      {"first\nsecond\r\n  third", "first second third"},
      {"a\xC2\xB7"
       "b stays",
       "a\xC2\xB7"
       "b stays"},
      {std::string(150, 'w'), std::string(140, 'w')},
      {"", ""},
      // separators the first replacement or the folding of white space brings about
      {"a \xC2\xB7 \xC2\xB7 \xC2\xB7 b", "a - - - b"},
      {"a \xC2\xB7\n b \xC2\xB7\tc", "a - b - c"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_event_why(c.why), c.recorded) << c.why;
}

TEST(EventJudging, AJudgmentIsReadFromTheVerdictObject) {
  const JsonValue reply = {{"judgment_id", "123e4567-e89b-42d3-a456-426614174000"}};
  // Covers three adjustments at once: the why is collapsed, 1.7 is clamped to 1.0, and the id
  // comes from the reply around the verdict.
  EXPECT_EQ(
      read_event_judgment(
          JsonValue{{"verdict", "drop"}, {"why", " Not  for\nyou "}, {"confidence", 1.7}}, reply),
      (EventJudgment{"drop", "Not for you", 1.0, "123e4567-e89b-42d3-a456-426614174000"}));
  // An id that is not a lower-case UUID is not kept; a confidence that is not a number is 0.
  EXPECT_EQ(read_event_judgment(JsonValue{{"verdict", 3}, {"confidence", "high"}},
                                JsonValue{{"judgment_id", "ABC"}}),
            (EventJudgment{"", "", 0.0, std::nullopt}));
  // A bare word in place of the verdict object is not taken as the verdict.
  EXPECT_EQ(read_event_judgment(JsonValue("opportunity"), reply).verdict, "");
}

TEST(EventJudging, JudgedEventsAndSettledSeriesAreNotCandidates) {
  // Both localist events belong to one series and neither is in the ledger, so only the settled
  // series can exclude them.
  std::vector<FeedEvent> kept = {{.uid = "ics:a", .series_uid = "ics:a"},
                                 {.uid = "ics:b", .series_uid = "ics:b"},
                                 {.uid = "localist:1:1", .series_uid = "localist:1"},
                                 {.uid = "localist:1:2", .series_uid = "localist:1"}};
  campus::EventLedger ledger;
  ledger["ics:a"] = {.uid = "ics:a", .verdict = campus::EventVerdict::Drop};
  ledger["ics:b"] = {.uid = "ics:b", .proposed = true};  // a marker only: still unjudged
  std::vector<std::string> uids;
  for (const FeedEvent& e : select_unjudged_events(kept, ledger, {"localist:1"})) {
    uids.push_back(e.uid);
  }
  EXPECT_EQ(uids, (Lines{"ics:b"}));
}

// The pass against a loopback service that proxies one ICS feed and answers /judge-event.
struct EventPass : ::testing::Test {
  TempDir vault;
  FakeService service;
  cloud::CloudClient client;
  platform::SteppedPlatform fake;
  // Declared after fake and therefore destroyed before it, so the installed platform does not
  // outlive the object it refers to.
  std::optional<platform::ScopedPlatform> scope;
  // Optional because it can only be built in SetUp, once the client knows the address of the
  // loopback service.
  std::optional<cloud::JudgmentClient> judge;
  EnrichOptions options;
  std::vector<JsonValue> asked;  // the items sent, in order

  static constexpr std::string_view kFeedUrl = "https://campus.example/events.ics";

  void SetUp() override {
    // This date is the "first seen" day expected in the ledger.
    fake.clock = sys_days{year{2026} / 3 / 4} + 15h;
    scope.emplace(fake);
    client.api_base = service.base_url();
    judge.emplace(client);
    write_file(vault / "config/events.yaml", "sources:\n  - {name: Campus, type: ics, url: '" +
                                                 std::string(kFeedUrl) + "', enabled: true}\n");
  }
  // Serves a calendar with one event per uid on successive days of March 2026. Starting at 10
  // keeps the day at two digits without padding, and more than 22 uids would run past the 31st. A
  // uid "a" comes out of the feed as "ics:a".
  void feed(const std::vector<std::string>& uids) {
    std::string ics = "BEGIN:VCALENDAR\r\n";
    int day = 10;
    for (const std::string& uid : uids) {
      ics += "BEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:Event " + uid + "\r\nDTSTART:202603" +
             std::to_string(day++) + "T180000\r\nEND:VEVENT\r\n";
    }
    service.serve_events({{std::string(kFeedUrl), ics + "END:VCALENDAR\r\n"}});
  }
  // Answers each event with the reply `reply(uid)`, spending `step` of the clock per request.
  void answer(std::function<FakeReply(const std::string&)> reply, nanoseconds step = {}) {
    // The reply function and the step are captured by value because the handler runs after this
    // method has returned. Advancing the clock inside the handler makes the request itself appear
    // to take that time.
    service.handle("/judge-event", [this, reply, step](const RecordedRequest& request) {
      const JsonValue body = JsonValue::parse(request.body);
      asked.push_back(body["item"]);
      fake.advance(step);
      return reply(body["item"]["uid"].get<std::string>());
    });
  }
  // The configuration is read again for each run, so a test can rewrite events.yaml between two
  // runs.
  Lines run(nanoseconds left = 900s) {
    const campus::EventsConfig events = campus::read_events_config(vault.path());
    JudgeRun run{vault.path(), options, client, *judge, events, left};
    return judge_campus_events(run);
  }
  std::string ledger() const { return testing::read_file(vault / "state/events-seen.md"); }
};

FakeReply event_verdict(std::string_view word) {
  // There is no why and no judgment id; the confidence of 0.5 is what prints as "(0.50)".
  return FakeReply::json(JsonValue{{"verdict", {{"verdict", word}, {"confidence", 0.5}}}});
}

TEST_F(EventPass, JudgingKeepsNoMarginAndStopsWhenTheTimeIsSpent) {
  feed({"a", "b", "c"});
  // 60 s per request out of 100 s: the first two go, the third would start at 120 s.
  answer([](const std::string&) { return event_verdict("drop"); }, 60s);
  // The limit is tested at 0, 60 and 120 s. The second request ends after the 100 s are over, yet
  // its verdict is still recorded and counted.
  EXPECT_EQ(run(100s), (Lines{"events ics:a: drop (0.50)", "events ics:b: drop (0.50)",
                              "events: 2 judged, 1 left for the next slot"}));
}

TEST_F(EventPass, FailuresAreLinesAndTheLoopGoesOn) {
  feed({"a", "b", "c", "verdict:x"});
  // One server error, one reply without a verdict, then two good answers, the last for a uid that
  // the ledger refuses.
  answer([](const std::string& uid) {
    if (uid == "ics:a") return FakeReply::json(JsonValue{{"error", "boom"}}, 500);
    if (uid == "ics:b") return FakeReply::json(JsonValue{{"outcome", "skipped"}});
    return event_verdict("opportunity");
  });
  // The summary names no events left over, because the three that failed were still attempted.
  EXPECT_EQ(run(), (Lines{"events ics:a: not judged (the judgment service: the service refused "
                          "(HTTP 500: boom))",
                          "events ics:b: not judged (the judgment service answered skipped)",
                          "events ics:c: opportunity (0.50)",
                          // A uid the ledger's reader could not read back is refused there.
                          "events ics:verdict:x: not recorded (invalid uid)", "events: 1 judged"}));
  // Only ics:c was recorded, so the others are candidates again.
  EXPECT_EQ(ledger().find("ics:a"), std::string::npos);
  // The answer had no why, so the verdict is followed directly by the date.
  EXPECT_NE(ledger().find("- ics:c \xC2\xB7 Event c \xC2\xB7 verdict:opportunity \xC2\xB7 first "
                          "seen 2026-03-04\r\n"),
            std::string::npos);
}

TEST_F(EventPass, AnEarlierSessionStopFailsEveryRequestUnsent) {
  feed({"a", "b"});
  answer([](const std::string&) { return event_verdict("drop"); });
  // The stop makes each call fail before it is sent. This is an ordinary failure, not a cap or
  // lack of credit, so the loop still produces a line for each event.
  judge->stop_text = "no session";
  EXPECT_EQ(run(), (Lines{"events ics:a: not judged (the judgment service: no session)",
                          "events ics:b: not judged (the judgment service: no session)",
                          "events: 0 judged"}));
  EXPECT_TRUE(asked.empty());
}

TEST_F(EventPass, TheInterestsFilterAndTheLedgerDecideWhatIsSent) {
  feed({"a", "b", "c"});
  // The phrase matches the title "Event b" although the case differs.
  write_file(vault / "profile/interests.md", "---\nnever: [event b]\n---\nRobots.\n");
  write_file(vault / "state/events-seen.md",
             "# header\r\n- ics:c \xC2\xB7 Event c \xC2\xB7 verdict:drop \xC2\xB7 first seen "
             "2026-03-01\r\n");
  answer([](const std::string&) { return event_verdict("unsure"); });
  // Event b falls to the filter and event c to its ledger entry. Neither is counted as left, and
  // the answer "unsure" counts as judged.
  EXPECT_EQ(run(), (Lines{"events ics:a: unsure (0.50)", "events: 1 judged"}));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(service.requests().back().path, "/judge-event");
  // The service gets the whole file, front matter included, with only the final line break
  // trimmed.
  EXPECT_EQ(JsonValue::parse(service.requests().back().body)["heuristics_seed"]["interests"],
            "---\nnever: [event b]\n---\nRobots.");
}

TEST_F(EventPass, NoEnabledSourceOrNoEventsGiveNoSummary) {
  // A valid calendar without events: the feed is fetched, but the pass ends before the ledger and
  // the summary.
  feed({});
  EXPECT_EQ(run(), (Lines{}));
  write_file(vault / "config/events.yaml",
             "sources:\n  - {name: Campus, type: ics, url: 'https://x.example/f', enabled: "
             "false}\n");
  EXPECT_EQ(run(), (Lines{}));
  // The single request is the feed fetch of the first run; the disabled source caused none.
  EXPECT_TRUE(service.requests().size() == 1u) << service.requests().size();
}

}  // namespace
}  // namespace brisol::judgment
