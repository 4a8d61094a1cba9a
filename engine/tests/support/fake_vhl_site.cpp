/*
 * Builds the pages of the fake site and answers four paths of the loopback service with them. No
 * sign-in state is kept on the server: how far a client has got is read from the cookies it sends
 * back, so "/", "/user_session" and "/home" have to be visited in that order. The handlers share
 * one locked set of pages with the object and fetch the text at each request, so a setter call
 * shows in the next reply.
 */
#include "support/fake_vhl_site.hpp"

#include <cctype>
#include <memory>

#include "text/canonical_json.hpp"

namespace brisol::testing {

namespace {

constexpr std::string_view kSessionCookie = "vhl_session=s1";
constexpr std::string_view kSignedInCookie = "vhl_auth=ok";

// Searches the raw Cookie header for the name=value text, so the order and number of cookies do
// not matter. A request without the header counts as lacking the cookie.
bool has_cookie(const RecordedRequest& request, std::string_view cookie) {
  const auto header = request.header("cookie");
  return header && header->find(cookie) != std::string::npos;
}

// The form encoding of a text (space as "+"), as the token arrives in the post.
std::string form_encoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // Bytes of UTF-8 text can be negative as plain char, which std::isalnum must not be given and
    // which would spoil the kHex indexes below.
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      // For example "&" is 0x26 and gives "%26", so "tok&1" becomes "tok%261".
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Attribute text for a double-quoted value: & < > " as references.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

FakeReply html(std::string body) {
  FakeReply reply;
  reply.body = std::move(body);
  reply.content_type = "text/html; charset=utf-8";
  return reply;
}

}  // namespace

std::string vhl_login_form(bool with_password_input) {
  std::string form =
      "<html><body><h1>Log in</h1>\n"
      "<form class=\"new_user_session\" id=\"user_session\" action=\"/user_session\" "
      "method=\"post\">\n"
      "  <input name=\"authenticity_token\" type=\"hidden\" value=\"tok&amp;1\" />\n"
      "  <input type='hidden' name='utf8' value='&#x2713;'>\n"
      "  <input type=\"text\" name=\"user_session[username]\" value=\"\" id=\"u\">\n";
  if (with_password_input) {
    form += "  <input type=\"password\" name=\"user_session[password]\" id=\"p\">\n";
  }
  form +=
      "  <input type=\"checkbox\" name=remember value=1>\n"
      "  <button type=\"submit\" name=\"commit\" class=\"btn\">\n    <span>Log in</span>\n"
      "  </button>\n</form></body></html>\n";
  return form;
}

std::string vhl_home_page(std::string_view dashboard_link) {
  // The payload nests as [{"programs": [{"enrollments": {"open": [{"dashboard_link": ...}]}}]}].
  JsonValue enrollment = JsonValue::object();
  enrollment["dashboard_link"] = std::string(dashboard_link);
  JsonValue program = JsonValue::object();
  program["enrollments"] = JsonValue{{"open", JsonValue::array({enrollment})}};
  JsonValue school = JsonValue::object();
  school["programs"] = JsonValue::array({program});
  const std::string payload = canonical_json(JsonValue::array({school}));
  return "<html><body><div id=\"schools\" data-schools-payload=\"" + escaped(payload) +
         "\"></div></body></html>\n";
}

std::string vhl_dashboard_page(std::string_view summaries_json) {
  std::string page =
      "<html><body>\n<div class=\"js-student-dashboard-app\" "
      "data-assignment-summaries=\"" +
      escaped(summaries_json) + "\"></div>\n";
  // Text that does not parse, or is no array, still stands in the attribute above; the page then
  // just has no links. Entries without a string detail_url are passed over.
  if (auto parsed = parse_json(summaries_json); parsed && parsed->is_array()) {
    for (const JsonValue& entry : *parsed) {
      if (!entry.is_object()) continue;
      auto detail = entry.find("detail_url");
      if (detail != entry.end() && detail->is_string()) {
        page += "<a href=\"" + escaped(detail->get<std::string>()) + "\">open</a>\n";
      }
    }
  }
  return page + "</body></html>\n";
}

// Returns a copy made under the lock, so a reply in progress is not affected when the test body
// sets another text.
std::string FakeVhlSite::Pages::get(std::string Pages::*page) {
  std::lock_guard lock(mutex);
  return this->*page;
}

void FakeVhlSite::Pages::set(std::string Pages::*page, std::string text) {
  std::lock_guard lock(mutex);
  this->*page = std::move(text);
}

FakeVhlSite::FakeVhlSite() : pages_(std::make_shared<Pages>()) {
  // These writes need no lock, since no handler has been given the pages yet.
  pages_->login = vhl_login_form();
  pages_->home = vhl_home_page(service_.base_url() + "/dash");
  pages_->dashboard = vhl_dashboard_page("[]");
  // The handlers capture this pointer by value, not the object. pages_ is declared after service_
  // and so is destroyed first; the handlers' copies keep the pages alive until the service is
  // gone.
  auto pages = pages_;
  service_.handle("/", [pages](const RecordedRequest&) {
    FakeReply reply = html(pages->get(&Pages::login));
    reply.headers.push_back({"Set-Cookie", std::string(kSessionCookie) + "; Path=/; HttpOnly"});
    return reply;
  });
  service_.handle("/user_session", [pages](const RecordedRequest& request) {
    // The closing "&" makes the token match as a whole value, so "tok%2612" is refused for
    // "tok&1". It also means another field has to follow the token in the body.
    const bool token_ok =
        request.body.find("authenticity_token=" + form_encoded(pages->get(&Pages::token)) + "&") !=
        std::string::npos;
    // The login page sent here sets no session cookie, unlike the one at "/".
    if (request.method != "POST" || !has_cookie(request, kSessionCookie) || !token_ok) {
      return html(pages->get(&Pages::login));
    }
    FakeReply reply = FakeReply::redirect("/home", 302);
    reply.headers.push_back({"Set-Cookie", std::string(kSignedInCookie) + "; Path=/"});
    return reply;
  });
  service_.handle("/home", [pages](const RecordedRequest& request) {
    return html(pages->get(has_cookie(request, kSignedInCookie) ? &Pages::home : &Pages::login));
  });
  service_.handle("/dash", [pages](const RecordedRequest& request) {
    return html(
        pages->get(has_cookie(request, kSignedInCookie) ? &Pages::dashboard : &Pages::login));
  });
}

void FakeVhlSite::set_login_page(std::string html) { pages_->set(&Pages::login, std::move(html)); }
void FakeVhlSite::set_home_page(std::string html) { pages_->set(&Pages::home, std::move(html)); }
void FakeVhlSite::set_dashboard(std::string html) {
  pages_->set(&Pages::dashboard, std::move(html));
}
void FakeVhlSite::set_expected_token(std::string token) {
  pages_->set(&Pages::token, std::move(token));
}

}  // namespace brisol::testing
