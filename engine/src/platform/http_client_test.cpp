#include "platform/http_client.hpp"

#include <gtest/gtest.h>

#include "support/fake_service.hpp"

namespace brisol::platform {
namespace {

using testing::FakeReply;
using testing::FakeService;

TEST(PlatformHttpUrl, OriginsAndLoopback) {
  const auto origin = url_origin("HTTPS://Svc.Example/api?x=1");
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->scheme, "https");
  EXPECT_EQ(origin->host, "svc.example");
  EXPECT_EQ(origin->port, 443);
  EXPECT_EQ(url_origin("http://[::1]:8080/")->host, "::1");
  EXPECT_EQ(url_origin("http://[::1]:8080/")->port, 8080);
  EXPECT_FALSE(url_origin("not a url"));
  EXPECT_FALSE(url_origin(std::string("http://a\0b/", 11)));

  for (const char* host : {"localhost", "LOCALHOST", "127.0.0.1", "127.255.0.9", "::1"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  for (const char* host : {"128.0.0.1", "localhost.example", "0.0.0.0", "::2", "10.1.1.1", ""}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
}

TEST(PlatformHttpSend, RedirectRulesAndHeaderSafety) {
  FakeService site;
  FakeService other;
  other.reply("/x", FakeReply::text("other"));
  site.reply("/away", FakeReply::redirect(other.base_url() + "/x"));
  site.reply("/here", FakeReply::text("here"));
  site.reply("/hop", FakeReply::redirect("/here", 301));

  HttpRequest request;
  request.url = site.base_url() + "/away";
  request.redirects = RedirectRule::kNone;
  EXPECT_EQ(http_send(request)->status, 302);
  // Not followed to another origin: the redirect itself is the reply.
  request.redirects = RedirectRule::kSameOrigin;
  EXPECT_EQ(http_send(request)->status, 302);
  EXPECT_TRUE(other.requests().empty());
  request.redirects = RedirectRule::kHttpOrHttps;
  EXPECT_EQ(http_send(request)->body, "other");

  // A POST answered 301 continues as a GET without its body.
  request.url = site.base_url() + "/hop";
  request.method = "POST";
  request.body = "{}";
  const auto reply = http_send(request);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "here");
  EXPECT_EQ(site.last_request().method, "GET");

  // A header value that would split the request is refused before sending.
  const std::size_t before = site.requests().size();
  request.headers = {{"Authorization", "Bearer a\r\nX-Injected: 1"}};
  EXPECT_EQ(http_send(request).error().kind, HttpError::Kind::kTransport);
  EXPECT_EQ(site.requests().size(), before);
}

TEST(PlatformHttpSend, CredentialsStayWithTheirOriginAndCookiesFollowTheChain) {
  FakeService site;
  FakeService other;
  other.reply("/x", FakeReply::text("other"));
  site.reply("/away", FakeReply::redirect(other.base_url() + "/x"));
  site.reply("/here", FakeReply::text("here"));
  FakeReply hop = FakeReply::redirect("/here");
  hop.headers.push_back({"Set-Cookie", "sid=abc; Path=/"});
  site.reply("/hop", hop);

  HttpRequest request;
  request.redirects = RedirectRule::kHttpOrHttpsOwnCredentials;
  request.headers = {{"Accept", "a/b"}, {"authorization", "Bearer TOK"}, {"Cookie", "k=v"}};
  request.url = site.base_url() + "/away";
  ASSERT_EQ(http_send(request)->body, "other");
  const auto moved = other.last_request();
  EXPECT_FALSE(moved.header("Authorization"));
  EXPECT_FALSE(moved.header("Cookie"));
  EXPECT_EQ(moved.header("Accept"), "a/b");

  // On its own origin the credential goes along, and a cookie set by a hop reaches the next one.
  request.headers = {{"Authorization", "Bearer TOK"}};
  request.url = site.base_url() + "/hop";
  ASSERT_EQ(http_send(request)->body, "here");
  EXPECT_EQ(site.last_request().header("Authorization"), "Bearer TOK");
  EXPECT_EQ(site.last_request().header("Cookie"), "sid=abc");

  // Without a jar the cookie dies with the exchange; a shared jar carries it to the next one.
  request.url = site.base_url() + "/here";
  ASSERT_TRUE(http_send(request));
  EXPECT_FALSE(site.last_request().header("Cookie"));
  CookieJar jar;
  request.cookies = &jar;
  request.url = site.base_url() + "/hop";
  ASSERT_TRUE(http_send(request));
  request.url = site.base_url() + "/here";
  ASSERT_TRUE(http_send(request));
  EXPECT_EQ(site.last_request().header("Cookie"), "sid=abc");
}

// A redirect that would send a credential again (a POST body re-sent by 307 or 308, or an
// Authorization or Cookie header the rule keeps) goes only to the same origin: anywhere else the
// redirect is the reply, whatever the rule, and the other origin hears nothing.
TEST(PlatformHttpSend, CredentialsNeverFollowARedirectToAnotherOrigin) {
  FakeService site;
  FakeService other;
  other.reply("/grab", FakeReply::text("grabbed"));
  site.reply("/here", FakeReply::text("here"));
  struct Case {
    RedirectRule rule;
    int status;
    std::string method;
    std::vector<HttpHeader> headers;
  };
  const std::vector<Case> cases = {
      {RedirectRule::kHttpOrHttps, 307, "POST", {}},
      {RedirectRule::kHttpOrHttps, 308, "POST", {}},
      {RedirectRule::kHttpsOrLoopbackHttp, 307, "POST", {}},
      {RedirectRule::kHttpOrHttpsOwnCredentials, 308, "POST", {}},
      {RedirectRule::kHttpOrHttps, 302, "GET", {{"Authorization", "Bearer TOK"}}},
      {RedirectRule::kHttpsOrLoopbackHttp, 301, "GET", {{"Cookie", "sid=1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    site.reply("/away", FakeReply::redirect(other.base_url() + "/grab", c.status));
    site.reply("/stay", FakeReply::redirect("/here", c.status));
    HttpRequest request;
    request.redirects = c.rule;
    request.method = c.method;
    request.headers = c.headers;
    if (c.method == "POST") request.body = "user=me&password=s3cret";
    request.url = site.base_url() + "/away";
    const auto away = http_send(request);
    ASSERT_TRUE(away);
    EXPECT_EQ(away->status, c.status);
    // The same origin is still followed, with the body or header.
    request.url = site.base_url() + "/stay";
    const auto stay = http_send(request);
    ASSERT_TRUE(stay);
    EXPECT_EQ(stay->body, "here");
    if (c.status >= 307) {
      EXPECT_EQ(site.last_request().body, "user=me&password=s3cret");
    }
  }
  EXPECT_TRUE(other.requests().empty());

  // Without a credential the redirect is followed as before.
  site.reply("/away", FakeReply::redirect(other.base_url() + "/grab", 307));
  HttpRequest plain;
  plain.url = site.base_url() + "/away";
  EXPECT_EQ(http_send(plain)->body, "grabbed");
}

}  // namespace
}  // namespace brisol::platform
