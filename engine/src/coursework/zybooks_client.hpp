// The engine's one way into the zyBooks JSON API: sign in with an e-mail address and a password,
// list the zybook codes of the account, fetch one zyBook's assignment list. Every exchange is one
// request of its own (no cookies or connections kept between exchanges); every failure text has
// the password or session token replaced by "<redacted>" before it leaves this module.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client.hpp"
#include "platform/secret_text.hpp"
#include "text/json_fwd.hpp"

namespace brisol::coursework {

// The built-in addresses: the API base (path /v1, no trailing "/") and the web application's
// origin (sent as Origin and Referer only). Nothing a user can set moves them.
inline constexpr std::string_view kZybooksApiBase = "https://zyserver.zybooks.com/v1";
inline constexpr std::string_view kZybooksWebOrigin = "https://learn.zybooks.com";
// One whole exchange with a coursework site.
inline constexpr std::chrono::milliseconds kCourseworkSiteTimeout{60000};
// Replies beyond this many bytes fail the exchange.
inline constexpr std::size_t kCourseworkReplyLimit = 33554432;
inline constexpr std::string_view kZybooksUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Brisol";

// Where the client talks to and how long it waits. The defaults are the shipped values; only
// in-process tests pass another (a loopback server, a short time-out).
struct ZybooksSite {
  std::string api_base = std::string(kZybooksApiBase);
  std::string web_origin = std::string(kZybooksWebOrigin);
  std::chrono::milliseconds timeout = kCourseworkSiteTimeout;
};

// Why a coursework site call failed. SessionInvalid: the site answered, but not as a signed-in
// session should; FetchFailed: everything else. Shown as the message alone.
struct CourseworkFetchError {
  enum class Kind { kSessionInvalid, kFetchFailed };
  Kind kind = Kind::kFetchFailed;
  std::string message;

  static CourseworkFetchError session_invalid(std::string text) {
    return {Kind::kSessionInvalid, std::move(text)};
  }
  static CourseworkFetchError fetch_failed(std::string text) {
    return {Kind::kFetchFailed, std::move(text)};
  }
  const std::string& display() const { return message; }
  friend bool operator==(const CourseworkFetchError&, const CourseworkFetchError&) = default;
};

struct ZybooksSession {
  platform::SecretText auth_token;
  std::int64_t user_id = 0;
};

// One request: POST when it has a body, else GET; headers sent in list order.
struct ZybooksRequest {
  std::string url;
  std::vector<platform::HttpHeader> headers;
  std::optional<std::string> body;
};

// The member of an object; null when the value is no object or lacks the key.
const JsonValue* json_member(const JsonValue& value, std::string_view key);

// Truthiness of a JSON value: null, false, zero, "", [] and {} are falsy.
bool json_truthy(const JsonValue& value);

// Accept, Origin, Referer ("{origin}/"), User-Agent, in this order.
std::vector<platform::HttpHeader> zybooks_browser_headers(const ZybooksSite& site);

// The one executor: sends the request, fails on a transport error, a status outside 200-299, a
// reply over kCourseworkReplyLimit ("feed larger than 33554432 bytes") or a body that is not JSON
// ("JSONDecodeError: {kind} at line {l}, column {c}"); a leading byte-order mark is dropped and
// invalid UTF-8 read as U+FFFD. Every error text is redacted with `secret`.
std::expected<JsonValue, CourseworkFetchError> send_zybooks_request(const ZybooksSite& site,
                                                                    const ZybooksRequest& request,
                                                                    std::string_view secret);

// The authorised GET: the token as Bearer and as the percent-encoded auth_token parameter.
std::expected<JsonValue, CourseworkFetchError> zybooks_get(const ZybooksSite& site,
                                                           std::string_view url,
                                                           std::string_view auth_token);

// Passes unless the reply is an object whose `success` member is falsy; then SessionInvalid
// "zybooks {label} reported success=false ({detail})", the detail (`error`, then `message`, else
// "no detail") redacted with `secret`.
std::expected<void, CourseworkFetchError> check_zybooks_success(const JsonValue& reply,
                                                                std::string_view label,
                                                                std::string_view secret);

std::expected<ZybooksSession, CourseworkFetchError> zybooks_sign_in(const ZybooksSite& site,
                                                                    std::string_view email,
                                                                    std::string_view password);

// The account's zybook codes in reply order.
std::expected<std::vector<std::string>, CourseworkFetchError> list_zybook_codes(
    const ZybooksSite& site, std::string_view auth_token, std::int64_t user_id);

// The whole assignment-list reply of one zyBook, after the success check. The code travels as one
// percent-encoded path segment, so no code can steer the token to another path.
std::expected<JsonValue, CourseworkFetchError> fetch_zybook_assignments(const ZybooksSite& site,
                                                                        std::string_view auth_token,
                                                                        std::string_view code);

}  // namespace brisol::coursework
