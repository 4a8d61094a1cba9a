/*
 * Checks the labels and texts of service errors, the redaction of secrets and the percent-encoding
 * of query values on literal inputs. The redaction test first pins the encoded forms of its token,
 * then places those same strings in a message, so a wrong encoding shows apart from a wrong
 * replacement. The tests share no state.
 */
#include "cloud/service_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace brisol::cloud {
namespace {

TEST(CloudServiceError, LabelsAndTexts) {
  struct Case {
    ServiceError error;
    std::string label;
    std::string text;
  };
  // 401, 403 and 429 have labels of their own, while 404 and 500 share the general one. Both forms
  // of the HTTP text are covered: an empty message must leave no colon behind.
  const std::vector<Case> cases = {
      {ServiceError::network("connection refused"), "no network",
       "no network (connection refused)"},
      {ServiceError::http(401, ""), "no session", "no session (HTTP 401)"},
      {ServiceError::http(403, ""), "not allowed", "not allowed (HTTP 403)"},
      {ServiceError::http(429, "slow down"), "rate limited", "rate limited (HTTP 429: slow down)"},
      {ServiceError::http(404, "no such route"), "the service refused",
       "the service refused (HTTP 404: no such route)"},
      {ServiceError::http(500, ""), "the service refused", "the service refused (HTTP 500)"},
      {ServiceError::unreadable("syntax error at line 1, column 2"), "an unreadable reply",
       "an unreadable reply (syntax error at line 1, column 2)"},
      {ServiceError::gmail_problem(GmailProblem::kNotConnected), "gmail is not connected",
       "gmail is not connected"},
      {ServiceError::gmail_problem(GmailProblem::kReconnect),
       "gmail is not connected; re-connect from settings",
       "gmail is not connected; re-connect from settings"},
      {ServiceError::gmail_problem(GmailProblem::kSignInNotConfigured),
       "google sign-in is not configured on this deployment",
       "google sign-in is not configured on this deployment"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(label_service_error(c.error), c.label) << c.text;
    EXPECT_EQ(fmt_service_error(c.error), c.text);
  }
}

TEST(CloudRedaction, AllThreeForms) {
  // As it is, percent-encoded, and JSON-escaped (quote, backslash, non-ASCII, astral, control).
  const std::string token = "a/b\"c\\dé😀\x01";
  const std::string percent = "a%2Fb%22c%5Cd%C3%A9%F0%9F%98%80%01";
  const std::string escaped = "a/b\\\"c\\\\d\\u00e9\\ud83d\\ude00\\u0001";
  EXPECT_EQ(percent_encode_text(token), percent);
  EXPECT_EQ(json_escaped_form(token), escaped);
  EXPECT_EQ(redact_secret("raw " + token + " url ?t=" + percent + " json {\"t\":\"" + escaped +
                              "\"} twice " + token + token,
                          token),
            "raw <redacted> url ?t=<redacted> json {\"t\":\"<redacted>\"} twice "
            "<redacted><redacted>");
  EXPECT_EQ(json_escaped_form("\b\t\n\f\r\x7f~ "), "\\b\\t\\n\\f\\r\\u007f~ ");
  EXPECT_EQ(redact_secret("nothing to hide", ""), "nothing to hide");
  // Matches do not overlap: the first ends at offset 2, where the search goes on, so four letters
  // give two marks and not three.
  EXPECT_EQ(redact_secret("aaaa", "aa"), "<redacted><redacted>");
  // Only the form-encoded pass can match here, as the message has neither a space nor "%20". The
  // other "+" is outside the secret and stays.
  EXPECT_EQ(redact_secret("password=my+pass%21&commit=Log+in", "my pass!"),
            "password=<redacted>&commit=Log+in");
  // As they are, forms are matched exactly; for the judgment replies, in any letter case.
  EXPECT_EQ(redact_secret("TOKEN ABC-9Z", "abc-9Z"), "TOKEN ABC-9Z");
  const std::vector<std::pair<std::string, std::string>> cased = {
      {"Token AbC-9z in the title", "Token <redacted> in the title"},
      {"TOKEN ABC-9Z", "TOKEN <redacted>"},
      {"abc-9zabc-9Z", "<redacted><redacted>"},
      {"abc-9 is not all of it", "abc-9 is not all of it"},
  };
  for (const auto& [message, redacted] : cased) {
    EXPECT_EQ(redact_secret_in_any_case(message, "abc-9Z"), redacted) << message;
  }
  // Both sides are lowered, so the hex digits of an escape match in either case too: "%2f" and
  // "%2F" both meet the form "a%2Fb".
  EXPECT_EQ(redact_secret_in_any_case("?t=A%2fB and A%2FB", "a/b"),
            "?t=<redacted> and <redacted>");
}

TEST(CloudPercentEncoding, QueryValues) {
  EXPECT_EQ(percent_encode_text("a b/é-._~Z9"), "a%20b%2F%C3%A9-._~Z9");
  EXPECT_EQ(percent_encode_text("&=?#+%"), "%26%3D%3F%23%2B%25");
  EXPECT_EQ(percent_encode_query_char(U' '), "%20");
  EXPECT_EQ(percent_encode_query_char(U'é'), "%C3%A9");
  EXPECT_EQ(percent_encode_query_char(U'~'), "~");
  // One code point above U+FFFF becomes four UTF-8 bytes, each with its own escape.
  EXPECT_EQ(percent_encode_query_char(U'😀'), "%F0%9F%98%80");
}

}  // namespace
}  // namespace brisol::cloud
