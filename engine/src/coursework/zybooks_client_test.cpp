/*
 * Runs the client against in-process fake servers and checks the exact request it sends, the error
 * it makes of a bad reply, and where credentials go when a server redirects. The usual course is
 * to set a reply for a path, call the client, then compare the result or the request the server
 * recorded; the reply has to be set before the call. Error texts are compared too, so a token or
 * password that slips into one of those messages fails a test.
 */
#include "coursework/zybooks_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/fake_zybooks.hpp"
#include "support/posix_setup.hpp"

namespace brisol::coursework {
namespace {

using testing::FakeReply;
using testing::FakeZybooks;
using testing::RawCapture;
using Kind = CourseworkFetchError::Kind;

// A limit of 5 seconds replaces the shipped 60. The web origin is a made-up name distinct from the
// API's address, so the tests can tell which of the two a header was built from.
ZybooksSite site_of(const FakeZybooks& zy) {
  return ZybooksSite{zy.api_base(), "https://web.example", std::chrono::milliseconds{5000}};
}

// The sign-in's JSON body holds the password: a 307 or 308 to another origin is not followed,
// and the other origin hears nothing of it.
TEST(ZybooksClient, ASignInRedirectedElsewhereSendsThePasswordNowhere) {
  FakeZybooks zy;
  FakeZybooks other;
  for (const int status : {307, 308}) {
    // 307 and 308 tell a client to repeat the same method and body at the new address, so
    // following one would post the password there.
    zy.server.reply("/v1/signin", FakeReply::redirect(other.api_base() + "/signin", status));
    const auto session = zybooks_sign_in(site_of(zy), "me@x.edu", "s3cret");
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().message, "HTTP status " + std::to_string(status));
  }
  EXPECT_TRUE(other.server.requests().empty());
}

TEST(ZybooksClient, SignInAndAuthorisedGetsSendExactlyTheirRequest) {
  // RawCapture gives the request head as text, which shows the header order; the sign-in's result
  // does not matter here and is dropped.
  RawCapture raw;
  ZybooksSite site{raw.base() + "/v1", "https://web.example", std::chrono::milliseconds{5000}};
  (void)zybooks_sign_in(site, "me@x.edu", "pw");
  // The request line and our own headers, in wire order (the transport adds Host and others).
  std::vector<std::string> ours;
  const std::string head = raw.head();
  for (std::size_t at = 0; at < head.size();) {
    const std::size_t end = head.find("\r\n", at);
    const std::string line = head.substr(at, end - at);
    at = end + 2;
    // Authorization is searched for although none is expected: its absence from the list below
    // shows that a sign-in sends no such header.
    for (const char* name : {"POST ", "Content-Type:", "Accept:", "Origin:", "Referer:",
                             "User-Agent:", "Authorization:"}) {
      if (line.starts_with(name)) ours.push_back(line);
    }
  }
  EXPECT_EQ(ours, (std::vector<std::string>{
                      "POST /v1/signin HTTP/1.1",
                      "Content-Type: application/json",
                      "Accept: application/json, text/javascript, */*; q=0.01",
                      "Origin: https://web.example",
                      "Referer: https://web.example/",
                      "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) Brisol",
                  }));

  FakeZybooks zy;
  // The slash and plus in the token tell its two forms apart: raw in the Bearer header, T%2FK%2B1
  // in the query.
  zy.serve_account("T/K+1", 42, {"DEMO101"});
  const auto session = zybooks_sign_in(site_of(zy), "me@x.edu", "pw");
  ASSERT_TRUE(session);
  EXPECT_EQ(zy.server.last_request().body, R"({"email": "me@x.edu", "password": "pw"})");
  EXPECT_EQ(session->auth_token.view(), "T/K+1");
  EXPECT_EQ(session->user_id, 42);

  const auto codes = list_zybook_codes(site_of(zy), "T/K+1", 42);
  ASSERT_TRUE(codes);
  EXPECT_EQ(*codes, std::vector<std::string>{"DEMO101"});
  const auto listed = zy.server.last_request();
  EXPECT_EQ(listed.method, "GET");
  EXPECT_EQ(listed.target, "/v1/user/42/items?items=%5B%22zybooks%22%5D&auth_token=T%2FK%2B1");
  EXPECT_EQ(listed.header("Authorization"), "Bearer T/K+1");
  EXPECT_EQ(listed.header("Referer"), "https://web.example/");

  // A code is one path segment whatever it holds: the token stays on the assignments path.
  for (const auto& [code, target] : std::vector<std::pair<std::string, std::string>>{
           {"DEMO101", "/v1/zybook/DEMO101/assignments?auth_token=T%2FK%2B1"},
           {"../user?x=", "/v1/zybook/..%2Fuser%3Fx%3D/assignments?auth_token=T%2FK%2B1"},
           {"..", "/v1/zybook/%2E%2E/assignments?auth_token=T%2FK%2B1"},
       }) {
    (void)fetch_zybook_assignments(site_of(zy), "T/K+1", code);
    // The target is the path as the server received it, so a ".." folded by the client would show
    // up here.
    EXPECT_EQ(zy.server.last_request().target, target) << code;
  }
}

TEST(ZybooksClient, SignInRepliesThatDoNotQualify) {
  FakeZybooks zy;
  // The first three lack a truthy success: absent, 0, and no object at all. The rest fail on type
  // or range: a numeric token, the float 12.0, and 9223372036854775808, one more than a signed
  // 64-bit integer holds.
  const struct {
    const char* reply;
    const char* message;
  } cases[] = {
      {R"({"session": {"auth_token": "t"}, "user": {"user_id": 1}})",
       "zybooks signin rejected (bad credentials or SSO-only account)"},
      {R"({"success": 0})", "zybooks signin rejected (bad credentials or SSO-only account)"},
      {R"([1])", "zybooks signin rejected (bad credentials or SSO-only account)"},
      {R"({"success": true, "session": {"auth_token": 5}, "user": {"user_id": 1}})",
       "zybooks signin response has no session.auth_token"},
      {R"({"success": true, "session": {"auth_token": "t"}, "user": {"user_id": 12.0}})",
       "zybooks signin response has no user.user_id"},
      {R"({"success": true, "session": {"auth_token": "t"}, "user": {"user_id": 9223372036854775808}})",
       "zybooks signin response has no user.user_id"},
  };
  for (const auto& c : cases) {
    zy.server.reply("/v1/signin", FakeReply::text(c.reply));
    const auto session = zybooks_sign_in(site_of(zy), "me@x.edu", "pw");
    ASSERT_FALSE(session) << c.reply;
    // Comparing the whole error also pins its kind to a failed fetch, not an invalid session.
    EXPECT_EQ(session.error(), CourseworkFetchError::fetch_failed(c.message)) << c.reply;
  }
  // About the loosest reply that passes: 1 is truthy and a negative id is still an integer. An
  // empty password is sent as it is, not refused beforehand.
  zy.server.reply("/v1/signin", FakeReply::text(R"({"success": 1, "session": {"auth_token": "t"},)"
                                                R"( "user": {"user_id": -7}})"));
  EXPECT_EQ(zybooks_sign_in(site_of(zy), "me@x.edu", "")->user_id, -7);
  EXPECT_EQ(zy.server.last_request().body, R"({"email": "me@x.edu", "password": ""})");
}

TEST(ZybooksClient, ExchangeFailuresAreFetchFailedAndKeepSecretsOut) {
  FakeZybooks zy;
  ZybooksSite site = site_of(zy);
  const std::string token = "s3cr\"t/tok";
  const std::string path = FakeZybooks::items_path(1);
  FakeReply slow = FakeReply::json({{"success", true}});
  slow.delay = std::chrono::milliseconds{3000};
  FakeReply huge = FakeReply::text("");
  huge.chunked = true;
  // One byte above the limit. Chunked transfer announces no length up front, so the limit has to
  // act while the body arrives.
  huge.filler_bytes = kCourseworkReplyLimit + 1;
  const struct {
    FakeReply reply;
    const char* starts;
    std::chrono::milliseconds timeout{30000};
  } cases[] = {
      {FakeReply::text("<html>" + token + "</html>", 500), "HTTP status 500"},
      {FakeReply::text("not json " + token),
       "JSONDecodeError: invalid literal at line 1, column 2"},
      {FakeReply::text("{\"a\": "), "JSONDecodeError: unexpected end of input at line 1"},
      // The limit is reached however slow the machine: 32 MB through a loaded Wine took over 30 s.
      {huge, "feed larger than 33554432 bytes", std::chrono::minutes{20}},
      {slow, "Operation timed out", std::chrono::milliseconds{1000}},
  };
  for (const auto& c : cases) {
    zy.server.reply(path, c.reply);
    // The last case leaves a limit of 1000 ms in site, and the calls after the loop run with it,
    // so the order of the cases matters.
    site.timeout = c.timeout;
    const auto codes = list_zybook_codes(site, token, 1);
    ASSERT_FALSE(codes) << c.starts;
    EXPECT_EQ(codes.error().kind, Kind::kFetchFailed) << c.starts;
    EXPECT_TRUE(codes.error().message.starts_with(c.starts)) << codes.error().message;
    // The token's quote and slash change when it is escaped or percent-encoded, but "s3cr" stays
    // the same, so this one search catches those forms as well as the raw one.
    EXPECT_EQ(codes.error().message.find("s3cr"), std::string::npos) << codes.error().message;
  }
  // A byte-order mark before the JSON is dropped.
  zy.server.reply(path, FakeReply::text("\xEF\xBB\xBF{\"items\": {\"zybooks\": [{\"zybook_code\": "
                                        "42}]}}"));
  EXPECT_EQ(*list_zybook_codes(site, token, 1), std::vector<std::string>{"42"});

  // Nothing listens on a closed port.
  ZybooksSite closed = site;
  {
    // The server lives only for this block; afterwards its address is still known but nobody
    // answers there.
    FakeZybooks gone;
    closed.api_base = gone.api_base();
  }
  const auto refused = zybooks_sign_in(closed, "me@x.edu", "pw");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::kFetchFailed);
  EXPECT_FALSE(refused.error().message.empty());
}

TEST(ZybooksClient, SuccessCheckAndItemListShapes) {
  FakeZybooks zy;
  const std::string token = "tok/1";
  const std::string path = FakeZybooks::items_path(1);
  // A missing or wrongly shaped book list gives no codes, but one bad entry fails the call even
  // after A1 was read. In the last case the token is echoed raw and as tok%2F1, and both are
  // replaced.
  const struct {
    const char* reply;
    std::variant<std::vector<std::string>, CourseworkFetchError> want;
  } cases[] = {
      {R"({"items": {}})", std::vector<std::string>{}},
      {R"({"success": true, "items": {"zybooks": {"a": 1}}})", std::vector<std::string>{}},
      {R"({"items": {"zybooks": [{"zybook_code": "A1"}, {"zybook_code": 42}]}})",
       std::vector<std::string>{"A1", "42"}},
      {R"({"items": {"zybooks": [{"zybook_code": "A1"}, 7]}})",
       CourseworkFetchError::fetch_failed("zybooks item list entry has no zybook_code")},
      {R"({"success": false})", CourseworkFetchError::session_invalid(
                                    "zybooks item list reported success=false (no detail)")},
      {R"({"success": false, "error": "", "message": "expired"})",
       CourseworkFetchError::session_invalid("zybooks item list reported success=false (expired)")},
      {R"({"success": false, "error": {"why": "bad tok/1 or tok%2F1"}})",
       CourseworkFetchError::session_invalid(
           R"(zybooks item list reported success=false ({"why":"bad <redacted> or <redacted>"}))")},
  };
  for (const auto& c : cases) {
    zy.server.reply(path, FakeReply::text(c.reply));
    const auto codes = list_zybook_codes(site_of(zy), token, 1);
    if (const auto* want = std::get_if<std::vector<std::string>>(&c.want)) {
      ASSERT_TRUE(codes) << c.reply;
      EXPECT_EQ(*codes, *want) << c.reply;
    } else {
      ASSERT_FALSE(codes) << c.reply;
      EXPECT_EQ(codes.error(), std::get<CourseworkFetchError>(c.want)) << c.reply;
    }
  }

  zy.server.reply("/v1/zybook/B/assignments", FakeReply::text(R"({"success": false})"));
  EXPECT_EQ(fetch_zybook_assignments(site_of(zy), token, "B").error(),
            CourseworkFetchError::session_invalid(
                "zybooks assignment fetch for B reported success=false (no detail)"));
  // No success member is needed here, and the reply comes back whole, not cut down to the
  // assignments.
  zy.server.reply("/v1/zybook/B/assignments", FakeReply::text(R"({"assignments": []})"));
  EXPECT_EQ(fetch_zybook_assignments(site_of(zy), token, "B")->dump(), R"({"assignments":[]})");
}

TEST(ZybooksClient, TokenNeverFollowsARedirectToAnotherOrigin) {
  FakeZybooks zy;
  testing::FakeService elsewhere;
  elsewhere.reply("/steal", FakeReply::json({{"items", JsonValue::object()}}));
  zy.server.reply(FakeZybooks::items_path(1), FakeReply::redirect(elsewhere.base_url() + "/steal"));
  // Success proves that the GET did follow the redirect, since an unfollowed one would fail with
  // its HTTP status. Without this, the missing header below could simply mean that no request
  // arrived.
  ASSERT_TRUE(list_zybook_codes(site_of(zy), "TOK", 1));
  EXPECT_FALSE(elsewhere.last_request().header("Authorization"));
}

}  // namespace
}  // namespace brisol::coursework
