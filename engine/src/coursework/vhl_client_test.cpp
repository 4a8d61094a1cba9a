/*
 * Tests the form encoding, the attribute and page readers, and the whole sign-in against a fake
 * site that records the requests it gets. The sign-in tests follow one scheme: set the pages or
 * replies of a FakeVhlSite, call vhl_sign_in with its base address, then check the returned page,
 * the error or the recorded requests. Settings have to be made before the call, since the sign-in
 * runs to its end inside it.
 */
#include "coursework/vhl_client.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/fake_vhl_site.hpp"

namespace brisol::coursework {
namespace {

using testing::FakeVhlSite;

// Covers the space rule, the characters left alone, the brackets found in the form's field names,
// and multi-byte text. A literal "+" has to become "%2B", because a bare "+" already stands for a
// space.
TEST(VhlForm, EncodesAsAFormPost) {
  EXPECT_EQ(form_urlencode("me x@y.edu"), "me+x%40y.edu");
  EXPECT_EQ(form_urlencode("a-b._~Z9"), "a-b._~Z9");
  EXPECT_EQ(form_urlencode("user_session[password]"), "user_session%5Bpassword%5D");
  EXPECT_EQ(form_urlencode("\xE2\x9C\x93+&="), "%E2%9C%93%2B%26%3D");
}

// Seven attributes go in and four pairs come out: the second name overwrites the first, and hidden
// and checked=yes are ignored. The name pair stays at index 0 although its value comes from the
// later duplicate.
TEST(VhlForm, ReadsQuotedAttributesOnly) {
  const TagAttributes a = parse_tag_attributes(
      " NAME=\"user\" value='a&amp;b' data-x = \"1\" hidden checked=yes name=\"again\" "
      "title=\"&notit;\"");
  ASSERT_EQ(a.pairs().size(), 4u);
  EXPECT_EQ(a.pairs()[0], (std::pair<std::string, std::string>{"name", "again"}));
  EXPECT_EQ(*a.find("value"), "a&b");
  EXPECT_EQ(*a.find("data-x"), "1");
  // Without its semicolon rule for attributes, the decoder could read the start of this text as
  // the reference "&not".
  EXPECT_EQ(*a.find("title"), "&notit;");  // attribute rule for a legacy name
  EXPECT_EQ(a.find("checked"), nullptr);
  EXPECT_EQ(a.find("hidden"), nullptr);
}

// The requests of one sign-in: paths and methods in order.
std::vector<std::string> flow(const FakeVhlSite& site) {
  std::vector<std::string> out;
  for (const auto& r : site.requests()) out.push_back(r.method + " " + r.path);
  return out;
}

TEST(VhlSignIn, PostsTheFormFieldsInOrderAndReturnsTheDashboard) {
  FakeVhlSite site;
  site.set_dashboard("<div class=\"js-student-dashboard-app\">dash</div>");
  auto page = vhl_sign_in("me@x.edu", "p w&!", site.base_url());
  ASSERT_TRUE(page.has_value()) << page.error().message;
  EXPECT_EQ(*page, "<div class=\"js-student-dashboard-app\">dash</div>");
  // The sign-in makes three exchanges but the site sees four requests, because GET /home follows
  // the post within the same exchange. The indexes below depend on this: 1 is the post and 3 is
  // the dashboard.
  EXPECT_EQ(flow(site),
            (std::vector<std::string>{"GET /", "POST /user_session", "GET /home", "GET /dash"}));
  const auto requests = site.requests();
  // The user name and password stand where the form has their fields, ahead of commit. In the
  // token, "%26" is an "&" escaped for the form body.
  EXPECT_EQ(requests[1].body,
            "authenticity_token=tok%261&utf8=%E2%9C%93&user_session%5Busername%5D=me%40x.edu&"
            "user_session%5Bpassword%5D=p+w%26%21&commit=Log+in");
  EXPECT_EQ(requests[1].header("content-type"), "application/x-www-form-urlencoded");
  for (const auto& r : requests) {
    EXPECT_EQ(r.header("user-agent"), "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Brisol");
  }
  // The cookies of the login page and of the post travel with the later requests.
  EXPECT_NE(requests[3].header("cookie")->find("vhl_auth=ok"), std::string::npos);
}

// Counterpart of the test above: with no password field to replace, the pair is appended, so it
// lands after commit instead of before it.
TEST(VhlSignIn, AppendsThePasswordWhenTheFormHasNoField) {
  FakeVhlSite site;
  site.set_login_page(testing::vhl_login_form(false));
  ASSERT_TRUE(vhl_sign_in("me x", "pw", site.base_url()).has_value());
  EXPECT_EQ(site.requests()[1].body,
            "authenticity_token=tok%261&utf8=%E2%9C%93&user_session%5Busername%5D=me+x&"
            "commit=Log+in&user_session%5Bpassword%5D=pw");
}

// The first enrollment has an empty link and must not end the search. The second link is relative,
// so this also covers resolving it against the base address.
TEST(VhlSignIn, FollowsTheFirstOpenEnrollmentWithALink) {
  FakeVhlSite site;
  site.set_home_page(
      "<div data-schools-payload='[{\"programs\": [{\"enrollments\": {\"open\": "
      "[{\"dashboard_link\": \"\"}, {\"dashboard_link\": \"/dash\"}]}}]}]'></div>");
  site.set_dashboard("second");
  auto page = vhl_sign_in("u", "p", site.base_url());
  ASSERT_TRUE(page.has_value()) << page.error().message;
  EXPECT_EQ(*page, "second");
}

TEST(VhlSignIn, ReportsEachFailureWithItsKind) {
  using Kind = CourseworkFetchError::Kind;
  // One row per failure: the login page, the post-login page, and the start of the expected
  // message. An empty home leaves the fake site's own page in place.
  struct Case {
    std::string login, home, expect_message;
    Kind kind;
  };
  const std::string form = testing::vhl_login_form();
  // The JSON goes into a single-quoted attribute, so its double quotes need no escaping, but it
  // must not hold a single quote itself.
  const auto payload = [](std::string json) { return "<p data-schools-payload='" + json + "'>"; };
  // The rows follow the order of the sign-in's checks: form, token, payload, JSON, enrollment,
  // link, target. An empty form counts as no form, and a token field with an unquoted name is not
  // seen at all.
  const Case cases[] = {
      {"<html>no form</html>", "", "no user_session login form on the login page",
       Kind::kSessionInvalid},
      {"<form id=\"user_session\"></form>", "", "no user_session login form on the login page",
       Kind::kSessionInvalid},
      {"<form id='user_session'><input name=\"utf8\" value=\"x\"></form>", "",
       "no authenticity_token in the user_session login form", Kind::kSessionInvalid},
      {"<form id='user_session'><input name=authenticity_token value=\"t\"></form>", "",
       "no authenticity_token in the user_session login form", Kind::kSessionInvalid},
      {form, "<p>Welcome</p>",
       "no data-schools-payload on the post-login page (login rejected, or the form/page shape "
       "changed)",
       Kind::kSessionInvalid},
      {form, payload("[{"), "data-schools-payload not valid JSON (unexpected end of input",
       Kind::kSessionInvalid},
      {form, payload("{\"programs\": []}"), "data-schools-payload has no open enrollment",
       Kind::kSessionInvalid},
      {form,
       payload("[{\"programs\": [{\"enrollments\": {\"open\": [{\"dashboard_link\": 0}]}}]}]"),
       "open enrollment present but no dashboard_link", Kind::kSessionInvalid},
      {form,
       payload("[{\"programs\": [{\"enrollments\": {\"open\": [{\"dashboard_link\": "
               "\"https://elsewhere.example/dash\"}]}}]}]"),
       "dashboard_link points outside the site", Kind::kSessionInvalid},
      {form,
       payload("[{\"programs\": [{\"enrollments\": {\"open\": [{\"dashboard_link\": "
               "\"file:///etc/passwd\"}]}}]}]"),
       "dashboard_link points outside the site", Kind::kSessionInvalid},
  };
  for (const Case& c : cases) {
    // A new site for each row keeps the pages set for one case from reaching the next.
    FakeVhlSite site;
    site.set_login_page(c.login);
    if (!c.home.empty()) site.set_home_page(c.home);
    auto page = vhl_sign_in("u", "pw", site.base_url());
    ASSERT_FALSE(page.has_value()) << c.expect_message;
    EXPECT_EQ(page.error().kind, c.kind) << c.expect_message;
    // Only the start is compared, because the JSON case goes on with the parser's own details.
    EXPECT_TRUE(page.error().message.starts_with(c.expect_message)) << page.error().message;
  }
}

// A refused login is seen only through the missing payload, so it shares its message with a page
// whose shape has changed.
TEST(VhlSignIn, RejectedTokenReadsAsAMissingPayload) {
  FakeVhlSite site;
  site.set_expected_token("other");
  auto page = vhl_sign_in("u", "pw", site.base_url());
  ASSERT_FALSE(page.has_value());
  EXPECT_TRUE(page.error().message.starts_with("no data-schools-payload"));
}

TEST(VhlSignIn, ReachesTheSiteOverHttpsOnly) {
  // The bases cover plain http away from loopback, another scheme on a loopback host, and text
  // that is no address. The check comes before the first request, so no fake site is needed.
  for (const char* base : {"http://vhl.example", "ftp://127.0.0.1", "not a url", ""}) {
    auto page = vhl_sign_in("u", "pw", base);
    ASSERT_FALSE(page.has_value()) << base;
    EXPECT_EQ(page.error(),
              CourseworkFetchError::fetch_failed("base_url must be an https address"));
  }
  EXPECT_TRUE(is_allowed_site_address("https://www.example.com"));
  EXPECT_TRUE(is_allowed_site_address("http://localhost:8080"));
  EXPECT_TRUE(is_allowed_site_address("http://[::1]:80"));
  // The host merely begins like a loopback address; it is an ordinary name under example.com.
  EXPECT_FALSE(is_allowed_site_address("http://127.0.0.1.example.com"));
}

// Breaks the first exchange, then the last, then a redirect. Error statuses must come back as
// fetch_failed, not as a session problem.
TEST(VhlSignIn, ExchangeFailuresAreFetchFailed) {
  FakeVhlSite site;
  site.service().reply("/", testing::FakeReply::text("down", 500));
  auto page = vhl_sign_in("u", "pw", site.base_url());
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error(), CourseworkFetchError::fetch_failed("HTTP status 500"));

  FakeVhlSite dash_down;
  dash_down.service().reply("/dash", testing::FakeReply::text("gone", 404));
  page = vhl_sign_in("u", "pw", dash_down.base_url());
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error(), CourseworkFetchError::fetch_failed("HTTP status 404"));

  // A redirect to a plain http host elsewhere is refused.
  FakeVhlSite redirected;
  redirected.service().reply("/", testing::FakeReply::redirect("http://vhl.example/"));
  page = vhl_sign_in("u", "pw", redirected.base_url());
  ASSERT_FALSE(page.has_value());
  // Only the kind is checked, since the wording of the refusal comes from the transport.
  EXPECT_EQ(page.error().kind, CourseworkFetchError::Kind::kFetchFailed);
}

// The first attribute on the page wins, whichever quotes it uses. An empty value counts as found,
// while an unquoted one counts as absent.
TEST(VhlPages, FindsSummariesAndSectionLinks) {
  EXPECT_EQ(find_assignment_summaries(
                "x data-assignment-summaries='[1]' data-assignment-summaries=\"[2]\""),
            "[1]");
  EXPECT_EQ(find_assignment_summaries("data-assignment-summaries=\"\""), "");
  EXPECT_EQ(find_assignment_summaries("data-assignment-summaries=[1]"), std::nullopt);
  EXPECT_EQ(find_section_id("/courses/77/sections/12345/assignments"), "12345");
  EXPECT_EQ(find_section_id("/sections/12345"), std::nullopt);
  // The second pair stands in plain text outside any tag, which shows that the search covers the
  // whole page and not just its links.
  EXPECT_EQ(find_course_sections("<a href=\"/courses/1/sections/2/x\"></a>/courses/3/sections/4/"),
            (std::vector<std::pair<std::string, std::string>>{{"1", "2"}, {"3", "4"}}));
}

}  // namespace
}  // namespace brisol::coursework
