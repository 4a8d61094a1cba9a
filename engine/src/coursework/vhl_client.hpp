// The engine's way into VHL Central, which has no API: sign in through the site's own login
// form as a browser does (login page, form post, post-login page) and return the HTML of the
// student's dashboard. Pages are read with a few fixed patterns, not parsed; cookies live in
// memory for one sign-in. The site is reached over https only (plain http on loopback for
// tests), and every failure text has the password replaced by "<redacted>".
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "coursework/zybooks_client.hpp"
#include "platform/http_client.hpp"

namespace brisol::coursework {

// The default of the `base_url` setting: scheme and host, no trailing "/".
inline constexpr std::string_view kVhlBaseUrl = "https://www.vhlcentral.com";
inline constexpr std::string_view kVhlUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Brisol";

// An ordered list of (name, value) pairs: form fields, or the attributes of one tag. Setting a
// name replaces the value of its first pair in place, else appends a pair; a lookup returns the
// first pair's value.
class FormFields {
 public:
  void set(std::string_view name, std::string value);
  const std::string* find(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};
using TagAttributes = FormFields;

// ASCII letters, digits and "-._~" kept, a space as "+", every other byte as "%XX".
std::string form_urlencode(std::string_view text);

// The quoted attributes of one tag's attribute text: names lower-cased, values with their
// character references decoded, a later duplicate replacing the earlier value. Unquoted and
// valueless attributes are not recognised.
TagAttributes parse_tag_attributes(std::string_view attribute_text);

// Whether the site may be reached at this address: https, or plain http on a loopback host.
bool is_allowed_site_address(std::string_view url);

// Signs in and returns the dashboard page's HTML.
std::expected<std::string, CourseworkFetchError> vhl_sign_in(std::string_view username,
                                                             std::string_view password,
                                                             std::string_view base_url);

// The page readings the dashboard users share. The raw value (references not yet decoded) of
// the first data-assignment-summaries attribute, in double or single quotes.
std::optional<std::string> find_assignment_summaries(std::string_view page);
// The digits of the first "/sections/{digits}/" in a link.
std::optional<std::string> find_section_id(std::string_view link);
// Every "/courses/{digits}/sections/{digits}/" of a page, in order: (course id, section id).
std::vector<std::pair<std::string, std::string>> find_course_sections(std::string_view page);

}  // namespace brisol::coursework
