/*
 * Signs in to the zyBooks API and reads the account's book codes and assignment lists as parsed
 * JSON. zybooks_sign_in() yields a token and a user id; both go into list_zybook_codes(), and the
 * token with one of the listed codes goes into fetch_zybook_assignments(). The two reads go
 * through zybooks_get(), which attaches the token, and like the sign-in they end in
 * send_zybooks_request(), where transport, status, size and parse failures become error values.
 * They then run check_zybooks_success(), because a reply with a good HTTP status can still report
 * a failure. Nothing is kept between calls, so the caller passes site and token each time.
 */
#include "coursework/zybooks_client.hpp"

#include <fmt/format.h>

#include <limits>

#include "cloud/service_error.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "text/text_forms.hpp"
#include "text/utf8.hpp"

namespace brisol::coursework {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// For texts not composed here, which might quote the URL or the body. Fixed messages and those
// holding only a number skip this step.
CourseworkFetchError redacted_failure(std::string_view text, std::string_view secret) {
  return CourseworkFetchError::fetch_failed(cloud::redact_secret(text, secret));
}

// One path segment: percent-encoded, and a segment of dots spelled out so that no client or
// server folds it into "go up" (an ordinary code keeps its bytes).
std::string path_segment(std::string_view text) {
  std::string segment = cloud::percent_encode_text(text);
  // Encoding leaves dots alone, so the check comes after it, and the added %2E is not encoded a
  // second time: ".." becomes %2E%2E, while "../user" is already a single segment as ..%2Fuser.
  if (segment == "." || segment == "..") {
    std::string dots;
    for (std::size_t i = 0; i < segment.size(); ++i) dots += "%2E";
    return dots;
  }
  return segment;
}

std::optional<std::int64_t> int64_of(const JsonValue& value) {
  // The unsigned branch comes first because is_number_integer() holds for unsigned values too, and
  // 9223372036854775808, one above the int64 maximum, must give nothing and not wrap to a negative
  // id. A float such as 12.0 gives nothing either.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

// The pointer leads into value and copies nothing, so it is valid only while that value lives
// unchanged.
const JsonValue* json_member(const JsonValue& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

bool json_truthy(const JsonValue& value) {
  switch (value.type()) {
    case JsonValue::value_t::null:
    case JsonValue::value_t::discarded:
      return false;
    case JsonValue::value_t::boolean:
      return value.get<bool>();
    case JsonValue::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case JsonValue::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case JsonValue::value_t::number_float:
      return value.get<double>() != 0.0;  // NaN is truthy, as in Python
    case JsonValue::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case JsonValue::value_t::array:
    case JsonValue::value_t::object:
    case JsonValue::value_t::binary:
      return !value.empty();
  }
  return true;
}

std::vector<platform::HttpHeader> zybooks_browser_headers(const ZybooksSite& site) {
  return {
      {"Accept", "application/json, text/javascript, */*; q=0.01"},
      {"Origin", site.web_origin},
      {"Referer", site.web_origin + "/"},
      {"User-Agent", std::string(kZybooksUserAgent)},
  };
}

std::expected<JsonValue, CourseworkFetchError> send_zybooks_request(const ZybooksSite& site,
                                                                    const ZybooksRequest& request,
                                                                    std::string_view secret) {
  platform::HttpRequest http;
  http.method = request.body ? "POST" : "GET";
  http.url = request.url;
  http.headers = request.headers;
  if (request.body) http.body = *request.body;
  http.timeout = site.timeout;
  http.max_body = kCourseworkReplyLimit;
  // The token rides in the Authorization header: it stays with the API's own origin.
  http.redirects = platform::RedirectRule::kHttpOrHttpsOwnCredentials;
  auto reply = platform::http_send(http);
  if (!reply) {
    if (reply.error().kind == platform::HttpError::Kind::kTooLarge) {
      return std::unexpected(CourseworkFetchError::fetch_failed(
          fmt::format("feed larger than {} bytes", kCourseworkReplyLimit)));
    }
    // The transport's text could quote the request URL, which on a GET carries the token in its
    // query.
    return std::unexpected(redacted_failure(reply.error().message, secret));
  }
  // Checked before parsing, so an HTML error page is reported by its status and not as broken
  // JSON. A redirect that was not followed ends here too, for example as "HTTP status 307".
  if (reply->status < 200 || reply->status > 299) {
    return std::unexpected(
        CourseworkFetchError::fetch_failed(fmt::format("HTTP status {}", reply->status)));
  }
  std::string_view bytes = reply->body;
  if (bytes.starts_with(kBom)) bytes.remove_prefix(kBom.size());
  auto parsed = parse_json(utf8_lossy(bytes));
  if (!parsed) {
    // The reader's message names kind and position only, never the reply's text.
    return std::unexpected(
        redacted_failure(fmt::format("JSONDecodeError: {}", parsed.error().message), secret));
  }
  return std::move(*parsed);
}

std::expected<JsonValue, CourseworkFetchError> zybooks_get(const ZybooksSite& site,
                                                           std::string_view url,
                                                           std::string_view auth_token) {
  ZybooksRequest request;
  // The item list URL already has a query and gets '&'; the assignments URL has none and gets '?'.
  const char separator = url.find('?') != std::string_view::npos ? '&' : '?';
  request.url =
      fmt::format("{}{}auth_token={}", url, separator, cloud::percent_encode_text(auth_token));
  request.headers.push_back({"Authorization", fmt::format("Bearer {}", auth_token)});
  for (auto& header : zybooks_browser_headers(site)) request.headers.push_back(std::move(header));
  return send_zybooks_request(site, request, auth_token);
}

std::expected<void, CourseworkFetchError> check_zybooks_success(const JsonValue& reply,
                                                                std::string_view label,
                                                                std::string_view secret) {
  const JsonValue* success = json_member(reply, "success");
  // A reply without the member passes, and so does one that is no object; only a falsy member such
  // as false or 0 is a refusal.
  if (success == nullptr || json_truthy(*success)) return {};
  std::string detail = "no detail";
  for (std::string_view key : {"error", "message"}) {
    const JsonValue* value = json_member(reply, key);
    // Truthiness, not presence, decides: with error "" and message "expired" the detail is
    // "expired". An object as detail is written out as JSON text.
    if (value != nullptr && json_truthy(*value)) {
      detail = py_str_json(*value);
      break;
    }
  }
  // Redaction runs on the finished text, so it also covers a token that the site echoes in its
  // detail.
  return std::unexpected(CourseworkFetchError::session_invalid(cloud::redact_secret(
      fmt::format("zybooks {} reported success=false ({})", label, detail), secret)));
}

std::expected<ZybooksSession, CourseworkFetchError> zybooks_sign_in(const ZybooksSite& site,
                                                                    std::string_view email,
                                                                    std::string_view password) {
  JsonValue object = JsonValue::object();
  object["email"] = std::string(email);
  object["password"] = std::string(password);
  const std::string secret = json_truthy(object["password"]) ? std::string(password) : "";

  ZybooksRequest request;
  request.url = site.api_base + "/signin";
  request.headers.push_back({"Content-Type", "application/json"});
  for (auto& header : zybooks_browser_headers(site)) request.headers.push_back(std::move(header));
  // Built as an object and then serialised, so quotes or backslashes in the password are escaped.
  request.body = canonical_json(object);
  auto reply = send_zybooks_request(site, request, secret);
  if (!reply) return std::unexpected(std::move(reply.error()));

  const JsonValue* success = json_member(*reply, "success");
  // Stricter than check_zybooks_success(): here a missing member means rejection, so a sign-in
  // needs an explicit truthy success.
  if (success == nullptr || !json_truthy(*success)) {
    return std::unexpected(CourseworkFetchError::fetch_failed(
        "zybooks signin rejected (bad credentials or SSO-only account)"));
  }
  const JsonValue* session = json_member(*reply, "session");
  const JsonValue* token = session != nullptr ? json_member(*session, "auth_token") : nullptr;
  // No conversion is tried, so a numeric token such as 5 is refused. The user id below must
  // likewise be an integer, though it may be negative.
  if (token == nullptr || !token->is_string()) {
    return std::unexpected(
        CourseworkFetchError::fetch_failed("zybooks signin response has no session.auth_token"));
  }
  const JsonValue* user = json_member(*reply, "user");
  const JsonValue* user_id = user != nullptr ? json_member(*user, "user_id") : nullptr;
  const auto id = user_id != nullptr ? int64_of(*user_id) : std::nullopt;
  if (!id) {
    return std::unexpected(
        CourseworkFetchError::fetch_failed("zybooks signin response has no user.user_id"));
  }
  return ZybooksSession{platform::SecretText(token->get<std::string>()), *id};
}

std::expected<std::vector<std::string>, CourseworkFetchError> list_zybook_codes(
    const ZybooksSite& site, std::string_view auth_token, std::int64_t user_id) {
  // The items parameter is the JSON text ["zybooks"], percent-encoded already, since zybooks_get()
  // appends to the URL without encoding what is there.
  const std::string url =
      fmt::format("{}/user/{}/items?items=%5B%22zybooks%22%5D", site.api_base, user_id);
  auto reply = zybooks_get(site, url, auth_token);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (auto ok = check_zybooks_success(*reply, "item list", auth_token); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  std::vector<std::string> codes;
  const JsonValue* items = json_member(*reply, "items");
  const JsonValue* books = items != nullptr ? json_member(*items, "zybooks") : nullptr;
  // An absent or oddly shaped list means no books and is no error; a bad entry inside a real list
  // fails the whole call and drops the codes read so far.
  if (books == nullptr || !books->is_array()) return codes;
  for (const JsonValue& entry : *books) {
    const JsonValue* code = json_member(entry, "zybook_code");
    if (code == nullptr) {
      return std::unexpected(
          CourseworkFetchError::fetch_failed("zybooks item list entry has no zybook_code"));
    }
    // A numeric code is accepted as text, 42 becoming "42".
    codes.push_back(py_str_json(*code));
  }
  return codes;
}

std::expected<JsonValue, CourseworkFetchError> fetch_zybook_assignments(const ZybooksSite& site,
                                                                        std::string_view auth_token,
                                                                        std::string_view code) {
  const std::string url =
      fmt::format("{}/zybook/{}/assignments", site.api_base, path_segment(code));
  auto reply = zybooks_get(site, url, auth_token);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (auto ok =
          check_zybooks_success(*reply, fmt::format("assignment fetch for {}", code), auth_token);
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return std::move(*reply);
}

}  // namespace brisol::coursework
