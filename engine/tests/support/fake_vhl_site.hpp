// A stand-in VHL Central site for tests, on the fake service's loopback server: GET / sets a
// session cookie and serves the login form; POST /user_session checks that cookie and the form's
// token, sets a sign-in cookie and answers 302 to /home, whose schools payload links the
// dashboard at /dash by its absolute address. Pages without the cookies they need answer with
// the login page again, as the site does after a rejected sign-in.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_service.hpp"

namespace brisol::testing {

// A login form: authenticity_token "tok&1" (written with a reference), a hidden utf8 field
// "✓", an empty user name field, a password field when asked, and a submit button named commit
// without a value whose inner HTML is a span saying "Log in".
std::string vhl_login_form(bool with_password_input = true);

// A post-login page whose data-schools-payload (double-quoted, references for the quotes) holds
// one school, one program and one open enrollment with this dashboard_link.
std::string vhl_home_page(std::string_view dashboard_link);

// A dashboard page: the mount element, the summaries JSON text (written with references) in its
// data-assignment-summaries attribute, and links to each detail_url of the summaries.
std::string vhl_dashboard_page(std::string_view summaries_json);

class FakeVhlSite {
 public:
  FakeVhlSite();
  // "http://127.0.0.1:{port}".
  std::string base_url() const { return service_.base_url(); }
  FakeService& service() { return service_; }

  // The pages served; by default vhl_login_form(), vhl_home_page("{base}/dash") and a dashboard
  // without summaries.
  void set_login_page(std::string html);
  void set_home_page(std::string html);
  void set_dashboard(std::string html);
  // The token the form post must carry (default "tok&1").
  void set_expected_token(std::string token);

  std::vector<RecordedRequest> requests() const { return service_.requests(); }

 private:
  // Set by the test body, read by the server's threads: each access holds the lock.
  struct Pages {
    std::mutex mutex;
    std::string login, home, dashboard, token = "tok&1";
    std::string get(std::string Pages::*page);
    void set(std::string Pages::*page, std::string text);
  };
  FakeService service_;
  std::shared_ptr<Pages> pages_;
};

}  // namespace brisol::testing
