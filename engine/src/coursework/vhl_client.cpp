/*
 * Signs in to a coursework site by replaying the browser's form login, and holds the small page
 * readers that the login and dashboard code use. vhl_sign_in drives the login: it checks the base
 * address, fetches the login page, copies the form's fields into an ordered list, puts in the user
 * name and password, posts the result, reads the enrollment JSON from the page that answers and
 * follows its dashboard link. One cookie jar, local to the call, goes through the three exchanges,
 * and their order is fixed because each one needs something from the reply before it. Failures are
 * returned as values.
 */
#include "coursework/vhl_client.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include "cloud/service_error.hpp"
#include "coursework/html_refs.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "text/text_forms.hpp"
#include "text/utf8.hpp"

namespace brisol::coursework {

namespace {

// Group 1 is the form's inner HTML up to the first closing tag, and (?s) lets it run over line
// breaks. As with the other patterns here, the static is compiled on first use and then shared by
// later calls.
const RE2& login_form_pattern() {
  static const RE2 re(
      R"re((?si)<form\b[^>]*\bid=(?:"user_session"|'user_session')[^>]*>(.*?)</form>)re");
  return re;
}
const RE2& input_pattern() {
  static const RE2 re(R"re((?i)<input\b([^>]*)/?>)re");
  return re;
}
const RE2& button_pattern() {
  static const RE2 re(R"re((?is)<button\b([^>]*)>(.*?)</button>)re");
  return re;
}
// RE2 has no backreferences, so a closing quote cannot be tied to its opening one. Each quote
// style has its own group instead, which also lets a value hold the other style, as in
// title="it's".
const RE2& attribute_pattern() {
  static const RE2 re(R"re((?s)([\w-]+)\s*=\s*(?:"(.*?)"|'(.*?)'))re");
  return re;
}
const RE2& tag_pattern() {
  static const RE2 re(R"re(<[^>]*>)re");
  return re;
}
const RE2& schools_payload_pattern() {
  static const RE2 re(R"re((?s)data-schools-payload=(?:"(.*?)"|'(.*?)'))re");
  return re;
}
const RE2& assignment_summaries_pattern() {
  static const RE2 re(R"re((?s)data-assignment-summaries=(?:"(.*?)"|'(.*?)'))re");
  return re;
}
const RE2& section_id_pattern() {
  static const RE2 re(R"re(/sections/(\d+)/)re");
  return re;
}
const RE2& course_section_pattern() {
  static const RE2 re(R"re(/courses/(\d+)/sections/(\d+)/)re");
  return re;
}

// Group 1 when it took part in the first match, else group 2, else the empty text.
std::optional<std::string> first_quoted_value(std::string_view page, const RE2& re) {
  // The groups are views into the page, so they are copied before returning. An attribute that is
  // present but empty gives an empty string, while nullopt means that nothing matched.
  re2::StringPiece g1, g2;
  if (!RE2::PartialMatch(page, re, &g1, &g2)) return std::nullopt;
  // A group that did not take part comes back with a null data pointer.
  if (g1.data() != nullptr) return std::string(g1);
  if (g2.data() != nullptr) return std::string(g2);
  return std::string();
}

// The fixed ASCII set keeps the result independent of the locale. Text made up of white space
// alone comes back empty.
std::string trim_white(std::string_view text) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// One exchange of the sign-in: GET, or POST of a form body; the body as lossy UTF-8, or the
// transport's text.
std::expected<std::string, std::string> send_vhl_request(platform::CookieJar& jar,
                                                         std::string_view url,
                                                         const std::optional<std::string>& body) {
  platform::HttpRequest request;
  request.url = std::string(url);
  request.headers.push_back({"User-Agent", std::string(kVhlUserAgent)});
  if (body) {
    request.method = "POST";
    request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    request.body = *body;
  }
  request.timeout = kCourseworkSiteTimeout;
  request.max_body = kCourseworkReplyLimit;
  request.redirects = platform::RedirectRule::kHttpsOrLoopbackHttp;
  // The request borrows the jar by pointer. The jar lives in vhl_sign_in and outlasts each
  // exchange, which is how a cookie set by one reply can travel with a later request.
  request.cookies = &jar;
  auto reply = platform::http_send(request);
  if (!reply) {
    // An oversized reply gets a text that names the limit in place of the transport's own message.
    if (reply.error().kind == platform::HttpError::Kind::kTooLarge) {
      return std::unexpected(fmt::format("feed larger than {} bytes", kCourseworkReplyLimit));
    }
    return std::unexpected(reply.error().message);
  }
  // Only 2xx counts as an answer. For any other status the body is dropped and the number alone is
  // reported.
  if (reply->status < 200 || reply->status > 299) {
    return std::unexpected(fmt::format("HTTP status {}", reply->status));
  }
  return utf8_lossy(reply->body);
}

// The open enrollments of the schools payload, in order.
std::vector<const JsonValue*> open_enrollments(const JsonValue& payload) {
  // The walk goes school, program, enrollments, open. A level of the wrong type is passed over
  // rather than reported, so an unexpected shape ends up as an empty list.
  std::vector<const JsonValue*> out;
  if (!payload.is_array()) return out;
  for (const JsonValue& school : payload) {
    if (!school.is_object()) continue;
    auto programs = school.find("programs");
    if (programs == school.end() || !programs->is_array()) continue;
    for (const JsonValue& program : *programs) {
      if (!program.is_object()) continue;
      auto enrollments = program.find("enrollments");
      if (enrollments == program.end() || !enrollments->is_object()) continue;
      auto open = enrollments->find("open");
      if (open == enrollments->end() || !open->is_array()) continue;
      // The pointers lead into the payload, which must outlive the returned list. Entries are not
      // checked for type here, so the caller has to test for an object.
      for (const JsonValue& enrollment : *open) out.push_back(&enrollment);
    }
  }
  return out;
}

bool same_site_host(std::string_view host, std::string_view site_host) {
  if (host == site_host) return true;
  return host.size() > site_host.size() + 1 && host.ends_with(site_host) &&
         host[host.size() - site_host.size() - 1] == '.';
}

}  // namespace

// Replacing in place keeps a field at its position in the form, and that position decides the
// order of the posted body.
void FormFields::set(std::string_view name, std::string value) {
  for (auto& [n, v] : pairs_) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  pairs_.emplace_back(std::string(name), std::move(value));
}

// The pointer leads into the list's own storage, so a later set that appends a pair can leave it
// dangling.
const std::string* FormFields::find(std::string_view name) const {
  for (const auto& [n, v] : pairs_) {
    if (n == name) return &v;
  }
  return nullptr;
}

std::string form_urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Plain char may be signed, and a byte such as 0xE2 would then be negative and give a bad
    // index into kHex. As unsigned it splits into 14 and 2, which gives "%E2".
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

TagAttributes parse_tag_attributes(std::string_view attribute_text) {
  TagAttributes attributes;
  re2::StringPiece input(attribute_text.data(), attribute_text.size());
  re2::StringPiece name, double_quoted, single_quoted;
  // Each match moves input past the attribute it found, so the loop ends when no quoted attribute
  // is left. The three pieces are views into attribute_text.
  while (RE2::FindAndConsume(&input, attribute_pattern(), &name, &double_quoted, &single_quoted)) {
    std::string key(name);
    // Lower-casing lets callers look up "name" even where the page writes NAME. Only ASCII letters
    // need it, since the pattern's name group takes nothing beyond ASCII word characters and "-".
    for (char& c : key) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const re2::StringPiece raw = double_quoted.data() != nullptr   ? double_quoted
                                 : single_quoted.data() != nullptr ? single_quoted
                                                                   : re2::StringPiece();
    attributes.set(
        key, decode_html_refs(std::string_view(raw.data(), raw.size()), RefContext::kAttribute));
  }
  return attributes;
}

bool is_allowed_site_address(std::string_view url) {
  const auto origin = platform::url_origin(url);
  if (!origin) return false;
  return origin->scheme == "https" ||
         (origin->scheme == "http" && platform::is_loopback_host(origin->host));
}

std::optional<std::string> find_assignment_summaries(std::string_view page) {
  return first_quoted_value(page, assignment_summaries_pattern());
}

// The slash after the digits is required, so a link that ends in "/sections/12345" gives nullopt.
// The id stays text and is not range-checked.
std::optional<std::string> find_section_id(std::string_view link) {
  std::string id;
  if (!RE2::PartialMatch(link, section_id_pattern(), &id)) return std::nullopt;
  return id;
}

// Repeated links are kept, so a caller that wants distinct sections has to remove duplicates
// itself.
std::vector<std::pair<std::string, std::string>> find_course_sections(std::string_view page) {
  std::vector<std::pair<std::string, std::string>> out;
  re2::StringPiece input(page.data(), page.size());
  std::string course, section;
  while (RE2::FindAndConsume(&input, course_section_pattern(), &course, &section)) {
    out.emplace_back(course, section);
  }
  return out;
}

std::expected<std::string, CourseworkFetchError> vhl_sign_in(std::string_view username,
                                                             std::string_view password,
                                                             std::string_view base_url) {
  // Used for a refused base address and for exchanges that fail. The text may come from the
  // transport, so the password is redacted here.
  const auto failed = [&](std::string_view text) {
    return std::unexpected(
        CourseworkFetchError::fetch_failed(cloud::redact_secret(text, password)));
  };
  // Used when a page arrived but lacks what the sign-in needs. The text is passed on as it is, so
  // a caller that includes foreign text must redact it first.
  const auto invalid = [](std::string text) {
    return std::unexpected(CourseworkFetchError::session_invalid(std::move(text)));
  };
  // The cookies and the password must not go to a site reached in the clear.
  const auto base_origin = platform::url_origin(base_url);
  if (!base_origin || !is_allowed_site_address(base_url)) {
    return failed("base_url must be an https address");
  }
  platform::CookieJar jar;

  auto login_page = send_vhl_request(jar, fmt::format("{}/", base_url), std::nullopt);
  if (!login_page) return failed(login_page.error());
  // The form is copied out of the page, and the scans below take views into this copy. An empty
  // form is reported in the same way as a missing one.
  std::string form_html;
  if (!RE2::PartialMatch(*login_page, login_form_pattern(), &form_html) || form_html.empty()) {
    return invalid("no user_session login form on the login page");
  }

  FormFields fields;
  {
    re2::StringPiece input(form_html);
    std::string attribute_text;
    while (RE2::FindAndConsume(&input, input_pattern(), &attribute_text)) {
      const TagAttributes attributes = parse_tag_attributes(attribute_text);
      const std::string* name = attributes.find("name");
      if (name == nullptr || name->empty()) continue;
      const std::string* value = attributes.find("value");
      // A field without a value attribute is still sent, with an empty value. Hidden fields, the
      // token among them, are collected by this same loop.
      fields.set(*name, value != nullptr ? *value : std::string());
    }
  }
  {
    re2::StringPiece input(form_html);
    std::string attribute_text, inner;
    while (RE2::FindAndConsume(&input, button_pattern(), &attribute_text, &inner)) {
      const TagAttributes attributes = parse_tag_attributes(attribute_text);
      const std::string* name = attributes.find("name");
      if (name == nullptr || name->empty()) continue;
      // A button's value attribute wins, even when empty. Without one, the button's visible text
      // is used.
      if (const std::string* value = attributes.find("value")) {
        fields.set(*name, *value);
        continue;
      }
      // Tags are removed before the references are decoded. The other way round, text written as
      // "&lt;b&gt;" would turn into a tag and be lost.
      RE2::GlobalReplace(&inner, tag_pattern(), "");
      fields.set(*name, trim_white(decode_html_refs(inner, RefContext::kText)));
    }
  }
  // The pointer is used only up to this check, because the set calls below may move the stored
  // pairs.
  const std::string* token = fields.find("authenticity_token");
  if (token == nullptr || token->empty()) {
    return invalid("no authenticity_token in the user_session login form");
  }
  // These replace the form's own values in place, or append a pair when the form lacks the field.
  fields.set("user_session[username]", std::string(username));
  fields.set("user_session[password]", std::string(password));
  std::string body;
  for (const auto& [name, value] : fields.pairs()) {
    if (!body.empty()) body += '&';
    // Names are escaped as well as values: "user_session[username]" goes out as
    // "user_session%5Busername%5D".
    body += form_urlencode(name);
    body += '=';
    body += form_urlencode(value);
  }

  auto home = send_vhl_request(jar, fmt::format("{}/user_session", base_url), body);
  std::fill(body.begin(), body.end(), '\0');
  if (!home) return failed(home.error());
  const auto payload_text = first_quoted_value(*home, schools_payload_pattern());
  if (!payload_text) {
    return invalid(
        "no data-schools-payload on the post-login page (login rejected, or the form/page shape "
        "changed)");
  }
  // The JSON sits in an HTML attribute, where its quotes may be written as references, so decoding
  // has to come before parsing.
  auto payload = parse_json(decode_html_refs(*payload_text, RefContext::kAttribute));
  if (!payload) {
    return invalid(fmt::format("data-schools-payload not valid JSON ({})",
                               cloud::redact_secret(payload.error().message, password)));
  }
  const auto enrollments = open_enrollments(*payload);
  if (enrollments.empty()) return invalid("data-schools-payload has no open enrollment");
  std::optional<std::string> link;
  for (const JsonValue* enrollment : enrollments) {
    if (!enrollment->is_object()) continue;
    auto found = enrollment->find("dashboard_link");
    // An empty or zero link is passed over, and the search goes on to the next open enrollment.
    if (found != enrollment->end() && json_truthy(*found)) {
      link = py_str_json(*found);
      break;
    }
  }
  if (!link) return invalid("open enrollment present but no dashboard_link");

  // The cookies go only to the site itself or a subdomain of it, never to a local file.
  const auto target = platform::resolve_url(base_url, *link);
  // The link may be relative, such as "/dash", and is resolved against the base first. A set
  // target_origin implies a set target, which is why the test below may dereference target once
  // the origin has been checked.
  const auto target_origin = target ? platform::url_origin(*target) : std::nullopt;
  if (!target_origin || !is_allowed_site_address(*target) ||
      !same_site_host(target_origin->host, base_origin->host)) {
    return invalid("dashboard_link points outside the site");
  }
  auto dashboard = send_vhl_request(jar, *target, std::nullopt);
  if (!dashboard) return failed(dashboard.error());
  return std::move(*dashboard);
}

}  // namespace brisol::coursework
