/*
 * Exercises both service calls over real HTTP against a fake service and checks the exact request
 * sent, the text of each error, the size and time limits, and where the token may travel. The
 * fixture's client is signed with a deliberately awkward token, and several tests search the
 * resulting text for any form of it. Replies are scripted per path before the call, and the
 * recorded requests are inspected afterwards.
 */
#include "cloud/service_calls.hpp"

#include <gtest/gtest.h>

#include "support/fake_service.hpp"
#include "text/canonical_json.hpp"

namespace brisol::cloud {
namespace {

using testing::FakeReply;
using testing::FakeService;
using namespace std::chrono_literals;

// A token with every character the redaction forms treat specially.
const std::string kToken = "tok/\"é+1";

CloudClient calls_client_of(const FakeService& service) {
  CloudClient client;
  client.api_base = service.base_url();
  client.anon_key = "anon-key";
  client.access_token = platform::SecretText(kToken);
  return client;
}

// Looks for the token as it stands, percent-encoded as in an address, and escaped as in a JSON
// string. The three differ for this token, so a check for the raw form alone could miss a leak.
bool mentions_token(std::string_view text) {
  return text.find(kToken) != std::string_view::npos ||
         text.find(percent_encode_text(kToken)) != std::string_view::npos ||
         text.find(json_escaped_form(kToken)) != std::string_view::npos;
}

class CloudServiceCalls : public ::testing::Test {
 protected:
  void SetUp() override { service_.require_auth(kToken, "anon-key"); }
  FakeService service_;
  // Initialised from service_, so it must stay declared after it: members are built in declaration
  // order, and the address is read from the fake.
  CloudClient client_ = calls_client_of(service_);
};

TEST_F(CloudServiceCalls, RequestsCarryExactlyTheSessionHeadersAndCanonicalBody) {
  service_.reply("/sync-pull", FakeReply::json(JsonValue{{"records", JsonValue::array()}}));
  // The query is passed already encoded and must arrive unchanged; encoding it a second time would
  // turn %3A into %253A.
  auto got = get_from_service(client_, "/sync-pull?since=2026-01-01T00%3A00%3A00Z");
  ASSERT_TRUE(got) << fmt_service_error(got.error());
  EXPECT_EQ(canonical_json(*got), R"({"records": []})");
  auto get = service_.last_request();
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.target, "/sync-pull?since=2026-01-01T00%3A00%3A00Z");
  EXPECT_EQ(get.header("authorization"), "Bearer " + kToken);
  EXPECT_EQ(get.header("apikey"), "anon-key");
  EXPECT_FALSE(get.header("content-type"));
  EXPECT_EQ(get.body, "");

  service_.reply("/judge-task", FakeReply::json(JsonValue{{"ok", true}}));
  // The keys are out of order at both levels, "z" before "a" and "y" before "b", so the body
  // expected below proves that sorting reaches nested objects. Array order is kept, and "é" is
  // sent as it is rather than escaped.
  const JsonValue body = JsonValue::parse(R"({"z": "é", "a": {"y": [2, null], "b": true}})");
  auto posted = post_to_service(client_, "/judge-task", body);
  ASSERT_TRUE(posted) << fmt_service_error(posted.error());
  auto post = service_.last_request();
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.body, R"({"a": {"b": true, "y": [2, null]}, "z": "é"})");
  EXPECT_EQ(post.header("content-type"), "application/json");
  EXPECT_EQ(post.header("authorization"), "Bearer " + kToken);
  EXPECT_EQ(post.header("apikey"), "anon-key");
  // Without an Expect header the client does not ask the server for a 100 Continue before sending
  // the body.
  EXPECT_FALSE(post.header("expect"));
}

TEST_F(CloudServiceCalls, StatusesAndBodies) {
  struct Case {
    FakeReply reply;
    std::string expected;  // the value's canonical JSON, or the error's text
  };
  const std::string long_error(300, 'e');
  std::string many_e_acute;
  for (int i = 0; i < 300; ++i) many_e_acute += "é";
  std::string first_200;
  for (int i = 0; i < 200; ++i) first_200 += "é";
  // An empty expected text means that only the error kind is checked, as for the 100000 open
  // brackets, which must end in an error and not exhaust the stack. In the case where the bare
  // token follows {"a": with a space, its "t" is column 7 and could begin "true", so the fault is
  // reported at the "o" in column 8. The 300 "é" show that the limit counts characters: 200
  // remain, which is 400 bytes.
  const std::vector<Case> cases = {
      {FakeReply::json(JsonValue{{"error", "no such route"}}, 404),
       "the service refused (HTTP 404: no such route)"},
      {FakeReply::text("", 401), "no session (HTTP 401)"},
      {FakeReply::text("<html>oops</html>", 500), "the service refused (HTTP 500)"},
      {FakeReply::json(JsonValue{{"error", 7}}, 403), "not allowed (HTTP 403)"},
      {FakeReply::json(JsonValue{{"error", "slow"}}, 429), "rate limited (HTTP 429: slow)"},
      {FakeReply::json(JsonValue::array({"error"}), 400), "the service refused (HTTP 400)"},
      {FakeReply::json(JsonValue{{"error", long_error}}, 400),
       "the service refused (HTTP 400: " + long_error.substr(0, 200) + ")"},
      {FakeReply::json(JsonValue{{"error", many_e_acute}}, 400),
       "the service refused (HTTP 400: " + first_200 + ")"},
      {FakeReply::json(JsonValue{{"error", "bad token " + kToken + " given"}}, 400),
       "the service refused (HTTP 400: bad token <redacted> given)"},
      // The JSON form of the token, as a reply written with ASCII escapes holds it.
      {FakeReply::text(R"({"error": "token tok/\"\u00e9+1"})", 400),
       "the service refused (HTTP 400: token <redacted>)"},
      {FakeReply::text(""), "an unreadable reply (unexpected end of input at line 1, column 1)"},
      {FakeReply::text("{\"a\": " + kToken),
       "an unreadable reply (invalid literal at line 1, column 8)"},
      {FakeReply::text(std::string(100000, '[')), ""},
      {FakeReply::text("[]"), "[]"},
      {FakeReply::text("null"), "null"},
      {FakeReply::text(" 42 "), "42"},
      {FakeReply::text("{\"a\": \"\xff\"}"), "no network (reply is not valid UTF-8)"},
  };
  for (const auto& c : cases) {
    // The same path is scripted again for each case, replacing the reply of the case before.
    service_.reply("/x", c.reply);
    const auto got = get_from_service(client_, "/x");
    const std::string text = got ? canonical_json(*got) : fmt_service_error(got.error());
    if (c.expected.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, ServiceError::Kind::kUnreadable) << text;
    } else {
      EXPECT_EQ(text, c.expected) << c.reply.body.substr(0, 60);
    }
    // Applies to successful values as well as errors, including the two cases whose replies
    // contain the token.
    EXPECT_FALSE(mentions_token(text)) << text;
  }
}

TEST_F(CloudServiceCalls, ReplyLimitGzipAndTimeOut) {
  // Chunked transfer announces no total length, so the limit has to be enforced by counting the
  // bytes as they arrive, not by reading a header.
  auto filler = [](std::size_t bytes) {
    FakeReply r = FakeReply::text("");
    r.chunked = true;
    r.filler_bytes = bytes;
    return r;
  };
  service_.reply("/at-limit", filler(kServiceReplyLimit));
  service_.reply("/over-limit", filler(kServiceReplyLimit + 1));
  FakeReply zipped = FakeReply::text(R"({"ok": [1, 2]})");
  // Shows that a compressed reply is unpacked before it is parsed.
  zipped.gzip = true;
  service_.reply("/gz", zipped);
  FakeReply slow = FakeReply::text("{}");
  slow.delay = 3000ms;
  service_.reply("/slow", slow);

  // Exactly the limit is read (and is not JSON); one byte more is refused while it arrives.
  EXPECT_EQ(get_from_service(client_, "/at-limit").error().kind, ServiceError::Kind::kUnreadable);
  const auto over = get_from_service(client_, "/over-limit");
  EXPECT_EQ(fmt_service_error(over.error()), "no network (reply larger than 10485760 bytes)");
  EXPECT_EQ(over.error().network_fault, NetworkFault::kReplyTooLarge);
  EXPECT_EQ(canonical_json(get_from_service(client_, "/gz").value()), R"({"ok": [1, 2]})");

  // The reply is held back for 3000 ms, so a limit of 200 ms runs out well before it arrives. The
  // fault is then kNoReply, which separates a silent service from a reply that was refused.
  client_.timeout = 200ms;
  const auto late = get_from_service(client_, "/slow");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, ServiceError::Kind::kNetwork);
  EXPECT_EQ(late.error().network_fault, NetworkFault::kNoReply);
  EXPECT_EQ(label_service_error(late.error()), "no network");
  // Put back so that the last check depends on the limit passed with the call; with the client
  // still at 200 ms it would succeed even if that argument were ignored.
  client_.timeout = kServiceTimeout;
  // The caller's per-call limit shortens the client's own.
  EXPECT_EQ(get_from_service(client_, "/slow", 200ms).error().kind, ServiceError::Kind::kNetwork);
}

TEST_F(CloudServiceCalls, TheTokenNeverLeavesTheServiceOrigin) {
  // A second server on its own port counts as another origin, although it runs on the same
  // machine.
  FakeService elsewhere;
  elsewhere.reply("/steal", FakeReply::json(JsonValue{{"ok", true}}));
  // Statuses 307 and 308 require the method and body to be kept, so a followed redirect would
  // repeat the whole POST, token included.
  service_.reply("/away", FakeReply::redirect(elsewhere.base_url() + "/steal", 307));
  service_.reply("/moved", FakeReply::redirect("/here", 308));
  service_.reply("/here", FakeReply::json(JsonValue{{"here", true}}));

  const auto away = post_to_service(client_, "/away", JsonValue::object());
  ASSERT_FALSE(away);
  // The redirect is not followed, so the 307 itself comes back and, being outside 200 to 299, is
  // reported as a refusal. The empty request list below shows that the other server was not
  // contacted at all.
  EXPECT_EQ(fmt_service_error(away.error()), "the service refused (HTTP 307)");
  EXPECT_TRUE(elsewhere.requests().empty());

  const auto moved = post_to_service(client_, "/moved", JsonValue{{"k", 1}});
  ASSERT_TRUE(moved) << fmt_service_error(moved.error());
  // Within the same origin the redirect is followed, and the second request still carries the body
  // and the Authorization header.
  EXPECT_EQ(service_.last_request().target, "/here");
  EXPECT_EQ(service_.last_request().body, R"({"k": 1})");
  EXPECT_EQ(service_.last_request().header("authorization"), "Bearer " + kToken);

  // A path that would change the host is refused before anything is sent.
  const std::size_t before = service_.requests().size();
  // Joined straight onto the base address, this text would extend the host name instead of
  // starting a path.
  EXPECT_EQ(get_from_service(client_, ".evil.example/x").error().kind,
            ServiceError::Kind::kNetwork);
  EXPECT_EQ(service_.requests().size(), before);

  // Transport errors are the transport's text, with the token taken out.
  CloudClient closed = client_;
  // Port 1 is expected to have no listener, so the connection fails without any reply. The token
  // is put in the query below so that a transport message quoting the address would contain it.
  closed.api_base = "http://127.0.0.1:1";
  const auto refused = get_from_service(closed, "/x?" + kToken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ServiceError::Kind::kNetwork);
  EXPECT_FALSE(mentions_token(fmt_service_error(refused.error())));
}

}  // namespace
}  // namespace brisol::cloud
