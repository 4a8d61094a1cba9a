// A whole-process `judge` run with every pass given work at once (a flagged task, an event feed,
// a Gmail item, a forwarded mail, a decided rule card and a judged card the student answered),
// then a second run against a service that offers the same items again: the printed blocks keep
// the pass order, and nothing is made or reported twice while the re-offered items are
// acknowledged again.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_service.hpp"
#include "support/judge_script.hpp"
#include "support/mail_messages.hpp"
#include "support/support.hpp"
#include "text/canonical_json.hpp"

namespace brisol::testing {
namespace {

using Lines = std::vector<std::string>;

constexpr const char* kFeedUrl = "https://campus.example/events.ics";
constexpr const char* kJid = "0f8fad5b-d9cb-469f-a165-70867728950e";

const char* const kEventsFeed =
    "BEGIN:VCALENDAR\r\n"
    "BEGIN:VEVENT\r\nUID:fair-1\r\nSUMMARY:Career fair\r\nDTSTART:20260310T100000\r\n"
    "DTEND:20260310T140000\r\nLOCATION:Union\r\nEND:VEVENT\r\n"
    "END:VCALENDAR\r\n";

const char* const kAnsweredCard =
    "---\nid: appr_0000000a11\ntype: approval\nkind: amend\ntitle: \"Essay estimate\"\n"
    "status: pending\ncreated_by: enrich\njudgment_id: 0f8fad5b-d9cb-469f-a165-70867728950e\n"
    "judgment_kind: task\n---\nEstimate for the essay.\n";

JsonValue essay_item() {
  return {{"uid", "g1"},
          {"tier", "task"},
          {"payload",
           {{"title", "Essay 1"},
            {"why", "Prof set the first essay"},
            {"course", "ENG 101"},
            {"due", "2026-03-10T17:00"},
            {"effort_hours", 3},
            {"importance", 4}}}};
}

// The bodies of the requests to `path` with `method`, in canonical form, from request `from` on.
Lines bodies_to(const FakeService& service, std::string_view method, std::string_view path,
                std::size_t from = 0) {
  Lines bodies;
  const auto requests = service.requests();
  for (std::size_t i = from; i < requests.size(); ++i) {
    if (requests[i].method != method || requests[i].path != path) continue;
    const auto parsed = parse_json(requests[i].body);
    bodies.push_back(parsed ? canonical_json(*parsed) : requests[i].body);
  }
  return bodies;
}

TEST(JudgeEveryPass, EveryPassPrintsInOrderOnceAndTheSecondRunOnlyAcknowledges) {
  TempDir dir;
  const fs::path v = dir.path() / "v";
  FakeService service;
  JudgeScript first(dir.path() / "session-1");
  first.sign_in(v, service);
  write_file(v / "config/actor.yaml", "human_actor: student\n");

  // Enrichment: one flagged task, answered.
  write_file(v / "tasks/a.md",
             "---\nid: task_00000000aa\ntitle: Problem set 3\nneeds_enrichment: true\n---\n");
  service.serve_judgment(FakeReply::json(JsonValue{{"rules", JsonValue::array()}}),
                         {FakeReply::json(JsonValue::parse(
                             R"({"verdict": {"effort_hours": 3, "importance": 4,
              "importance_reason": "Counts toward exams", "confidence": 0.8}})"))});
  // Events: one feed of one event.
  write_file(v / "config/events.yaml",
             std::string("sources:\n  - {name: Campus, type: ics, url: '") + kFeedUrl +
                 "', enabled: true}\n");
  service.serve_events({{kFeedUrl, kEventsFeed}});
  service.reply("/judge-event",
                FakeReply::json(
                    {{"verdict",
                      {{"verdict", "opportunity"}, {"why", "Meet employers"}, {"confidence", 0.7}}},
                     {"judgment_id", kJid}}));
  // Gmail: one task.
  service.serve_gmail({essay_item()});
  // Mail: a backfill message that makes "Lab 3".
  const auto mail = service.serve_mail();
  mail->add_message(mail_message("mail:m1", "backfill", JsonValue::array({lab3_claim()})));
  // Rules: an approved card for offer 7, and a new offer 9.
  write_file(v / "approvals/rule-7.md",
             "---\ntype: approval\nkind: rule\ntitle: Old rule\nstatus: approved\n"
             "created_by: rules\nrule_id: 7\n---\n");
  service.serve_rules(JsonValue::parse(R"([
      {"id": 7, "feature": "course+kind", "value": "CS 101|quiz"},
      {"id": 9, "feature": "course+kind", "value": "CS 101|lab",
       "verdict": {"importance": 3, "effort_hours": 2.0, "why": "Labs weigh the same"}}])"));
  // Labels: a judged card the student rejects before the run.
  write_file(v / "archive/essay.md", kAnsweredCard);
  service.reply("/telemetry", FakeReply::json(JsonValue::object()));

  first.run("answer", "write --vault " + v.string() +
                          " --actor student set archive/essay.md status=rejected");
  first.judge("first", v);
  first.go();
  ASSERT_EQ(first.result().exit_code, 0) << first.result().out << first.result().err;
  const std::size_t first_requests = service.requests().size();

  // The service lost its acknowledgements: the Gmail item and the mail come again.
  service.serve_gmail({essay_item()});
  mail->forget_acks();
  JudgeScript second(dir.path() / "session-2");
  second.judge("second", v);
  second.go();
  ASSERT_EQ(second.result().exit_code, 0) << second.result().out << second.result().err;

  ASSERT_EQ(first.section("answer").back(), "exit 0");
  std::string transcript;
  for (const auto& [script, name] : {std::pair{&first, "first"}, std::pair{&second, "second"}}) {
    transcript += std::string("== ") + name + "\n";
    for (const std::string& line : script->section(name)) transcript += line + "\n";
  }
  EXPECT_EQ(transcript,
            read_file(source_dir() / "engine/tests/fixtures/judge/every-pass-transcript.txt"));
  // The engine wrote nothing to stderr (the session bus may note its own limits there).
  for (const std::string& line : lines_of(first.result().err + second.result().err)) {
    EXPECT_TRUE(line.starts_with("dbus-daemon[")) << line;
  }

  // One of each, after both runs.
  EXPECT_EQ(files_in(v / "tasks"), (Lines{"a.md", "cs-101-lab-3.md"}));
  EXPECT_EQ(files_in(v / "approvals"), (Lines{"rule-9.md", "task-essay-1.md"}));
  EXPECT_EQ(files_in(v / "archive"), (Lines{"essay.md", "rule-7.md"}));
  const std::string ingest = read_file(v / "state/ingest-seen.md");
  EXPECT_EQ(count_of(ingest, "- g1 "), 1u) << ingest;
  EXPECT_EQ(count_of(ingest, "- mail:m1 "), 1u) << ingest;
  const std::string events = read_file(v / "state/events-seen.md");
  EXPECT_EQ(count_of(events, "- ics:fair-1 "), 1u) << events;
  EXPECT_EQ(count_of(read_file(v / "archive/essay.md"), "reported_at: "), 1u);

  // Judged, decided and reported once; acknowledged in each run.
  EXPECT_EQ(bodies_to(service, "POST", "/judge-task").size(), 1u);
  EXPECT_EQ(bodies_to(service, "POST", "/judge-event").size(), 1u);
  EXPECT_EQ(bodies_to(service, "POST", "/judge-rules"),
            Lines{R"({"decision": "approved", "id": 7})"});
  EXPECT_EQ(bodies_to(service, "POST", "/telemetry").size(), 1u);
  EXPECT_EQ(bodies_to(service, "POST", "/gmail-read", first_requests),
            (Lines{R"({"accepts": ["completion"], "ack": []})",
                   R"({"accepts": ["completion"], "ack": ["g1"]})"}));
  EXPECT_EQ(bodies_to(service, "POST", "/mail-pull", first_requests),
            (Lines{R"({"ack": []})", R"({"ack": ["mail:m1"]})"}));
  EXPECT_EQ(mail->acked(), (std::set<std::string>{"mail:m1"}));
}

}  // namespace
}  // namespace brisol::testing
