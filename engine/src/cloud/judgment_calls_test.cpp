/*
 * Runs the Gmail read and the judgment calls on scripted replies and checks what each one turns
 * into: clamped fields, error kinds, redacted text and the exact request bodies. The fixture tests
 * go over HTTP to a fake service, while the plain tests hand JSON straight to the readers. A
 * JudgmentClient carries its stop text, capped paths and model-answered flag from one call to the
 * next, so the order of calls inside a test matters, and a case that needs a clean start builds a
 * new one.
 */
#include "cloud/judgment_calls.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/fake_platform.hpp"
#include "support/fake_service.hpp"
#include "text/canonical_json.hpp"
#include "text/dates.hpp"

namespace brisol::cloud {
namespace {

using testing::FakeReply;
using testing::FakeService;

JsonValue json(std::string_view text) { return JsonValue::parse(text); }

// GoogleTest builds a new fixture object for each test, so scripted replies and recorded requests
// do not carry over from one test to another.
class CloudJudgmentCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    client_.api_base = service_.base_url();
    client_.anon_key = "anon-1";
    client_.access_token = platform::SecretText("tok-1");
    // The token and key must match the ones just given to client_, because these are the
    // credentials the fake is told to require.
    service_.require_auth("tok-1", "anon-1");
  }
  // Scripts the /gmail-read reply first and then makes the call, so a test can use it repeatedly
  // with a different reply each time. The acknowledged id is fixed, which is why "g:1" turns up in
  // each expected request body.
  std::expected<GmailReadReply, ServiceError> gmail(const FakeReply& reply,
                                                    std::optional<std::string_view> zone = {}) {
    service_.reply("/gmail-read", reply);
    const std::vector<std::string> ack = {"g:1"};
    return read_gmail_items(client_, ack, zone);
  }
  FakeService service_;
  CloudClient client_;
};

TEST_F(CloudJudgmentCalls, GmailItemsAreReadFieldByFieldWithTheirLimits) {
  // Whitespace runs collapse to one space before the cut to 200 characters. "Lab report " takes 11
  // of them, so 189 of the 250 x's survive.
  const std::string long_title = "Lab  report\n" + std::string(250, 'x');
  JsonValue items = JsonValue::array();
  items.push_back(JsonValue{{"uid", "g:a"},
                            {"tier", "task"},
                            {"judgment_id", "0123abcd-4567-89ab-cdef-0123456789ab"},
                            {"payload",
                             {{"title", long_title},
                              {"why", "  because\tit is  due "},
                              {"course", "CS 101"},
                              {"due", "Friday"},
                              {"effort_hours", 0.1},
                              {"importance", 7},
                              {"confidence", 1.7}}}});
  // Takes the other end of each range. Here 100 hours comes down to 40 and importance 0 goes up to
  // 1, where the first item's 0.1 hours rose to 0.25 and its importance 7 fell to 5.
  items.push_back(json(R"({"uid": "g:b", "judgment_id": "0123ABCD-4567-89AB-CDEF-0123456789AB",
      "payload": {"effort_hours": 100, "importance": 0}})"));
  // Values of the wrong kind are dropped rather than converted: the string "3" gives no effort,
  // and 2.5 gives no importance instead of being rounded.
  items.push_back(json(R"({"uid": "g:c", "payload": {"effort_hours": "3", "importance": 2.5}})"));
  // An item without a uid is left out of the result, which is why five items go in and four are
  // expected.
  items.push_back(json(R"({"tier": "task", "payload": {"title": "no uid"}})"));
  // A payload that is not an object does not cost the item its place. It is still returned under
  // its uid, as the fourth and last one.
  items.push_back(json(R"({"uid": "g:d", "payload": "not an object"})"));
  auto got = gmail(FakeReply::json(
      JsonValue{{"items", items}, {"deferred", 4}, {"more", true}, {"went_quiet", false}}));
  ASSERT_TRUE(got) << fmt_service_error(got.error());
  ASSERT_EQ(got->items.size(), 4u);
  EXPECT_EQ(got->deferred, 4u);
  EXPECT_TRUE(got->more);
  EXPECT_EQ(got->went_quiet, false);

  const GmailItem& a = got->items[0];
  EXPECT_EQ(a.uid, "g:a");
  EXPECT_EQ(a.tier, "task");
  EXPECT_EQ(a.title, "Lab report " + std::string(189, 'x'));
  EXPECT_EQ(a.why, "because it is due");
  EXPECT_EQ(a.course, "CS 101");
  EXPECT_EQ(a.due, "Friday");
  EXPECT_EQ(a.effort_hours, 0.25);
  EXPECT_EQ(a.importance, 5);
  EXPECT_EQ(a.confidence, 1.0);
  EXPECT_EQ(a.judgment_id, "0123abcd-4567-89ab-cdef-0123456789ab");

  // Absent fields get different defaults. A missing tier reads as "information" and a missing
  // confidence as 0.0, while effort and importance stay empty so that absent can be told from a
  // real value.
  const GmailItem& b = got->items[1];
  EXPECT_EQ(b.tier, "information");
  EXPECT_EQ(b.effort_hours, 40.0);
  EXPECT_EQ(b.importance, 1);
  EXPECT_EQ(b.confidence, 0.0);
  EXPECT_EQ(b.judgment_id, std::nullopt);  // upper-case hex is not a judgment id

  const GmailItem& c = got->items[2];
  EXPECT_EQ(c.effort_hours, std::nullopt);
  EXPECT_EQ(c.importance, std::nullopt);
  EXPECT_EQ(c.title, "");
  EXPECT_EQ(got->items[3].uid, "g:d");

  // This has to be read before the next gmail() call, since last_request() then describes that
  // later request. Without a zone the body has no timezone key at all.
  const auto request = service_.last_request();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.body, R"({"accepts": ["completion"], "ack": ["g:1"]})");
  ASSERT_TRUE(gmail(FakeReply::json(JsonValue::object()), "America/Chicago"));
  EXPECT_EQ(service_.last_request().body,
            R"({"accepts": ["completion"], "ack": ["g:1"], "timezone": "America/Chicago"})");
  // An empty zone counts as no zone, so the body is the same as when none was passed.
  ASSERT_TRUE(gmail(FakeReply::json(JsonValue::object()), ""));
  EXPECT_EQ(service_.last_request().body, R"({"accepts": ["completion"], "ack": ["g:1"]})");
}

// A quiet reply arrives with a success status yet must surface as an error, so the reader has to
// look inside the body and not just at the status.
TEST_F(CloudJudgmentCalls, GmailQuietRepliesAndTheSignInDeploymentAreGmailProblems) {
  struct Case {
    FakeReply reply;
    std::optional<ServiceError> error;  // none: an ordinary reply
  };
  // Only a boolean true makes a reply quiet; the string "true" leaves it an ordinary one. The
  // reason "no_gmail_scope" means not connected, while another reason or none means reconnect. The
  // sign-in problem needs both status 503 and the exact text: a lower-case "google", or the same
  // text with 500, stays a plain HTTP error.
  const Case cases[] = {
      {FakeReply::json(json(R"({"quiet": true, "reason": "no_gmail_scope"})")),
       ServiceError::gmail_problem(GmailProblem::kNotConnected)},
      {FakeReply::json(json(R"({"quiet": true, "reason": "revoked"})")),
       ServiceError::gmail_problem(GmailProblem::kReconnect)},
      {FakeReply::json(json(R"({"quiet": true})")),
       ServiceError::gmail_problem(GmailProblem::kReconnect)},
      {FakeReply::json(json(R"({"quiet": "true", "reason": "no_gmail_scope"})")), std::nullopt},
      {FakeReply::json(json(R"({"quiet": false, "items": []})")), std::nullopt},
      {FakeReply::json(JsonValue{{"error", "Google sign-in is not configured on this deployment"}},
                       503),
       ServiceError::gmail_problem(GmailProblem::kSignInNotConfigured)},
      {FakeReply::json(JsonValue{{"error", "google sign-in is not configured on this deployment"}},
                       503),
       ServiceError::http(503, "google sign-in is not configured on this deployment")},
      {FakeReply::json(JsonValue{{"error", "Google sign-in is not configured on this deployment"}},
                       500),
       ServiceError::http(500, "Google sign-in is not configured on this deployment")},
  };
  for (const Case& c : cases) {
    auto got = gmail(c.reply);
    if (!c.error) {
      ASSERT_TRUE(got) << c.reply.body;
      // The ordinary cases carry no items or counters, so this also pins the defaults: an empty
      // list, no further page, and a went_quiet that is unset rather than false.
      EXPECT_TRUE(got->items.empty());
      EXPECT_FALSE(got->more);
      EXPECT_EQ(got->went_quiet, std::nullopt);
    } else {
      ASSERT_FALSE(got) << c.reply.body;
      EXPECT_EQ(got.error(), *c.error) << c.reply.body;
    }
  }
}

TEST_F(CloudJudgmentCalls, ASessionRefusalStopsEveryLaterRequestOfTheRun) {
  for (const auto& [status, label] :
       {std::pair<int, std::string>{401, "no session"}, {403, "not allowed"}}) {
    // The error text repeats the token on purpose, so the expected message below can show it
    // replaced by "<redacted>".
    service_.reply("/judge-task", FakeReply::json(JsonValue{{"error", "tok-1 refused"}}, status));
    service_.reply("/judge-event", FakeReply::json(JsonValue{{"verdict", "go"}}));
    // A new client for each status is needed, because the stop text left by the 401 round would
    // otherwise block the 403 round before its first request.
    JudgmentClient judge(client_);
    // The fake keeps the requests of both rounds, so the count is compared with this starting
    // point and not with zero.
    const std::size_t before = service_.requests().size();
    auto first = call_judgment_service(judge, "/judge-task", JsonValue{{"kind", "task"}});
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind, JudgeCallError::Kind::kFailed);
    EXPECT_EQ(first.error().text,
              fmt::format("the judgment service: {} (HTTP {}: <redacted> refused)", label, status));
    EXPECT_EQ(judge.stop_text, label);
    // The second path has a good reply waiting, so a failure here can only come from the stored
    // stop. The error now holds the bare label, without the HTTP detail of the first one, and the
    // count below shows that two calls made one request.
    auto later = call_judgment_service(judge, "/judge-event", JsonValue::object());
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), JudgeCallError::failed("the judgment service: " + label));
    EXPECT_EQ(service_.requests().size(), before + 1);
    EXPECT_EQ(get_judgment_stop_reason(judge), label);
  }
}

// A reply that echoes the session token, in any letter case, carries none of it into the
// verdict the passes write to notes, the journal and the judgment log.
TEST_F(CloudJudgmentCalls, EveryReplyTextIsRedactedInAnyLetterCase) {
  // The token sits in an array inside an object as well as in a plain member, so redaction has to
  // walk the whole value. The expected text has "reason" before "why" because canonical JSON sorts
  // the keys.
  service_.reply("/judge-event",
                 FakeReply::json(json(R"({"tier": 1, "verdict": {"why": ["TOK-1 and Tok-1"],)"
                                      R"( "reason": "said tok-1"}})")));
  JudgmentClient judge(client_);
  auto reply = call_judgment_service(judge, "/judge-event", JsonValue::object());
  ASSERT_TRUE(reply);
  EXPECT_EQ(canonical_json(*reply), R"({"tier": 1, "verdict": {"reason": "said <redacted>", )"
                                    R"("why": ["<redacted> and <redacted>"]}})");
}

TEST_F(CloudJudgmentCalls, CappedPathsAndTheOutOfCreditStopAreNotSent) {
  service_.reply("/judge-task", FakeReply::json(JsonValue{{"error", "boom"}}, 500));
  service_.reply("/judge-event", FakeReply::json(json(R"({"verdict": {"go": true}, "tier": 1})")));
  JudgmentClient judge(client_);
  auto failed = call_judgment_service(judge, "/judge-task", JsonValue::object());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "the judgment service: the service refused (HTTP 500: boom)");
  EXPECT_EQ(judge.stop_text, std::nullopt);  // other statuses leave the run going

  // The cap is set by hand here to test the check made before sending. It blocks its own path and
  // no other: the task call adds no request, while the event call that follows adds one.
  judge.capped_paths = {"/judge-task"};
  const std::size_t before = service_.requests().size();
  EXPECT_EQ(call_judgment_service(judge, "/judge-task", JsonValue::object()).error(),
            JudgeCallError::capped());
  auto event = call_judgment_service(judge, "/judge-event", JsonValue::object());
  ASSERT_TRUE(event);
  EXPECT_EQ(canonical_json(*event), R"({"tier": 1, "verdict": {"go": true}})");
  EXPECT_EQ(service_.requests().size(), before + 1);

  // The out-of-credit text is recognised among stop texts and gives its own error kind, where a
  // session refusal gives a failed error built from the label.
  judge.stop_text = std::string(kOutOfCreditText);
  EXPECT_EQ(call_judgment_service(judge, "/judge-event", JsonValue::object()).error(),
            JudgeCallError::out_of_credit());
  EXPECT_EQ(service_.requests().size(), before + 1);
  EXPECT_EQ(fmt_judge_call_error(JudgeCallError::out_of_credit()),
            "the judgment service: out of credit on Brisol's side");
  EXPECT_EQ(fmt_judge_call_error(JudgeCallError::capped()),
            "the judgment service: the daily judgment cap");
}

// Each case checks the returned value or error together with the three pieces of state that
// reading a reply may change on the client.
TEST(CloudJudgmentReplies, ReadsVerdictThenCreditThenCapThenFailure) {
  struct Case {
    const char* reply;
    std::optional<const char*> verdict;  // canonical text of the verdict, or none
    std::optional<JudgeCallError> error;
    bool model_answered = false;
    std::optional<std::string> stop_text;
    bool capped = false;
  };
  // The order of checks shows where fields compete: a verdict wins over "out of credit", which
  // wins over "capped", and a cause is named in preference to an outcome. A null verdict counts as
  // none, and so does an empty outcome. With a verdict, a missing tier still marks the model as
  // having answered, while tier 2 does not; without a verdict, tier 3 does and a missing tier does
  // not.
  const Case cases[] = {
      {R"({"verdict": {"a": 1}})", R"({"a": 1})", {}, true},
      {R"({"verdict": "no", "tier": 3})", R"("no")", {}, true},
      {R"({"verdict": "no", "tier": 2})", R"("no")", {}, false},
      {R"({"verdict": 0, "tier": 2.0})", "0", {}, true},  // a tier that is no integer: degraded
      {R"({"verdict": 1, "unavailable": "out of credit", "outcome": "capped"})", "1", {}, true},
      {R"({"unavailable": "out of credit", "outcome": "capped", "tier": 1})",
       {},
       JudgeCallError::out_of_credit(),
       false,
       std::string(kOutOfCreditText)},
      {R"({"unavailable": "maintenance", "outcome": "capped", "tier": 1})",
       {},
       JudgeCallError::capped(),
       false,
       {},
       true},
      {R"({"verdict": null})",
       {},
       JudgeCallError::failed("the judgment service answered no verdict"),
       false},
      {R"({"verdict": null, "outcome": "", "tier": 1})",
       {},
       JudgeCallError::failed("the judgment service answered no verdict")},
      {R"({"outcome": "declined", "tier": 1})",
       {},
       JudgeCallError::failed("the judgment service answered declined")},
      {R"({"outcome": "declined", "cause": "refused", "tier": 2})",
       {},
       JudgeCallError::failed("the judgment service answered refused"),
       false},
      {R"({"cause": "refused", "tier": 3})",
       {},
       JudgeCallError::failed("the judgment service answered refused"),
       true},
      {R"({"cause": "overloaded"})",
       {},
       JudgeCallError::failed("the judgment service answered overloaded"),
       false},
      {R"([1, 2])", {}, JudgeCallError::failed("the judgment service answered no verdict")},
  };
  CloudClient client;
  for (const Case& c : cases) {
    // Built inside the loop because a reply can set the stop text or add a capped path, which
    // would spoil the checks of the next case.
    JudgmentClient judge(client);
    auto got = read_judgment_reply(judge, "/judge-task", json(c.reply));
    if (c.verdict) {
      ASSERT_TRUE(got) << c.reply;
      EXPECT_EQ(canonical_json(*got), *c.verdict) << c.reply;
    } else {
      ASSERT_FALSE(got) << c.reply;
      EXPECT_EQ(got.error(), *c.error) << c.reply;
    }
    EXPECT_EQ(judge.model_answered, c.model_answered) << c.reply;
    EXPECT_EQ(judge.stop_text, c.stop_text) << c.reply;
    EXPECT_EQ(judge.capped_paths,
              c.capped ? std::vector<std::string>{"/judge-task"} : std::vector<std::string>{})
        << c.reply;
  }
}

TEST(CloudJudgmentReplies, OnlyACappedTaskPathIsAStopReason) {
  CloudClient client;
  JudgmentClient judge(client);
  const JsonValue capped = json(R"({"outcome": "capped"})");
  EXPECT_FALSE(read_judgment_reply(judge, "/judge-event", capped));
  // The same path is capped twice to show that it is listed once.
  EXPECT_FALSE(read_judgment_reply(judge, "/judge-event", capped));
  EXPECT_EQ(judge.capped_paths, std::vector<std::string>{"/judge-event"});
  EXPECT_EQ(get_judgment_stop_reason(judge), std::nullopt);
  // With both paths capped a reason appears, so it is the task path that counts; the event cap
  // alone gave none just above.
  EXPECT_FALSE(read_judgment_reply(judge, "/judge-task", capped));
  EXPECT_EQ(get_judgment_stop_reason(judge), "the daily judgment cap");
  // A stop text outranks the cap: both are present now, and the text is the one reported.
  judge.stop_text = "no session";
  EXPECT_EQ(get_judgment_stop_reason(judge), "no session");
}

TEST(CloudJudgmentReplies, JsonGettersTakeOnlyTheirKind) {
  const JsonValue object = json(R"({"t": "x", "n": 4, "neg": -2, "f": 2.0, "s": "4"})");
  EXPECT_EQ(get_json_text_or_empty(object, "t"), "x");
  EXPECT_EQ(get_json_text_or_empty(object, "n"), "");
  EXPECT_EQ(get_json_text(object, "missing"), std::nullopt);
  EXPECT_EQ(get_json_text(JsonValue::array(), "t"), std::nullopt);
  EXPECT_EQ(get_json_u64_or_zero(object, "n"), 4u);
  // A negative number, a fraction written 2.0, a numeric string and a missing key all read as
  // zero, so a caller cannot tell these from a real 0.
  for (const char* key : {"neg", "f", "s", "missing"}) {
    EXPECT_EQ(get_json_u64_or_zero(object, key), 0u) << key;
  }
}

TEST(JudgmentCalls, JudgmentIdsAreLowerCaseUuids) {
  struct Case {
    std::string_view text;
    bool id;
  };
  // The accepted form has 36 characters with hyphens. The rejected ones differ from it in one
  // respect each: upper-case letters, no hyphens, 35 characters, 37 characters, a letter outside
  // hex, and no text at all.
  const Case ids[] = {
      {"0123abcd-4567-89ab-cdef-0123456789ab", true},
      {"0123ABCD-4567-89ab-cdef-0123456789ab", false},
      {"0123abcd456789abcdef0123456789ab", false},
      {"0123abcd-4567-89ab-cdef-0123456789a", false},
      {"0123abcd-4567-89ab-cdef-0123456789abc", false},
      {"g123abcd-4567-89ab-cdef-0123456789ab", false},
      {"", false},
  };
  for (const auto& c : ids) EXPECT_EQ(is_judgment_id(c.text), c.id) << c.text;
  // A number is not taken as an id, and a valid id inside an array is not searched for.
  EXPECT_EQ(read_judgment_id(json(R"({"judgment_id": 5})")), std::nullopt);
  EXPECT_EQ(read_judgment_id(json(R"(["0123abcd-4567-89ab-cdef-0123456789ab"])")), std::nullopt);
}

TEST(JudgmentCalls, OutOfTimeKeepsTheMargin) {
  platform::FakePlatform fake;
  platform::ScopedPlatform scope(fake);
  const auto start = fake.monotonic;
  // The margin is 120 seconds: 900 less 780. Exactly at that point there is still time, and one
  // nanosecond later there is not.
  fake.monotonic = start + std::chrono::seconds{780};
  EXPECT_FALSE(judge_out_of_time(start, std::chrono::seconds{900}));
  fake.monotonic += std::chrono::nanoseconds{1};
  EXPECT_TRUE(judge_out_of_time(start, std::chrono::seconds{900}));
  // A limit of zero means no time left, not an unlimited run.
  EXPECT_TRUE(judge_out_of_time(start, std::chrono::seconds{0}));
}

}  // namespace
}  // namespace brisol::cloud
