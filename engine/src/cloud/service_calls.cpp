/*
 * Builds a signed request, sends it once and turns whatever comes back into a JSON value or a
 * ServiceError. GET and POST share one path through send(), which hands any reply that arrived to
 * read_service_reply(); failures of the transport itself are turned into errors before that. Texts
 * taken from the transport, the reply or the parser pass through redaction before they enter an
 * error.
 */
#include "cloud/service_calls.hpp"

#include <algorithm>

#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "text/utf8.hpp"

namespace brisol::cloud {

namespace {

constexpr std::size_t kHttpMessageChars = 200;

// Counts UTF-8 sequences, not bytes, so a cut cannot fall inside a character: 200 characters of
// "é" come to 400 bytes. A shorter text is returned whole.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < n; ++count) {
    at += utf8_sequence_at(text, at).size;
  }
  return std::string(text.substr(0, at));
}

// A null body means a request without content, and then no Content-Type header is sent either. A
// JSON null is still a body, since the pointer is what decides.
std::expected<JsonValue, ServiceError> send(const CloudClient& client, std::string_view method,
                                            std::string_view path, const JsonValue* body,
                                            std::optional<std::chrono::milliseconds> limit) {
  const std::string_view token = client.access_token.view();
  // A path that does not start with "/" could move the request to another host.
  if (path.empty() || path.front() != '/') {
    return std::unexpected(ServiceError::network("request path must begin with \"/\""));
  }
  platform::HttpRequest request;
  request.method = std::string(method);
  request.url = client.api_base + std::string(path);
  request.headers.push_back({"Authorization", "Bearer " + client.access_token.str()});
  request.headers.push_back({"apikey", client.anon_key});
  if (body != nullptr) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = canonical_json(*body);
  }
  // The caller's limit can shorten the wait but not lengthen it: a limit of 60 s on a client set
  // to 30 s still gives 30 s.
  request.timeout = limit ? std::min(*limit, client.timeout) : client.timeout;
  request.max_body = kServiceReplyLimit;
  request.redirects = platform::RedirectRule::kSameOrigin;
  auto reply = platform::http_send(request);
  // Takes the bearer value back out of the request after sending. It relies on Authorization being
  // the first header pushed, so a header added ahead of it would be taken instead.
  platform::SecretText discard(std::move(request.headers.front().value));
  if (!reply) {
    if (reply.error().kind == platform::HttpError::Kind::kTooLarge) {
      return std::unexpected(ServiceError::reply_not_taken(
          NetworkFault::kReplyTooLarge,
          "reply larger than " + std::to_string(kServiceReplyLimit) + " bytes"));
    }
    // The transport's message may quote the request address, and a path can itself contain the
    // token.
    return std::unexpected(ServiceError::network(redact_secret(reply.error().message, token)));
  }
  return read_service_reply(token, *reply);
}

}  // namespace

std::expected<JsonValue, ServiceError> get_from_service(
    const CloudClient& client, std::string_view path,
    std::optional<std::chrono::milliseconds> limit) {
  return send(client, "GET", path, nullptr, limit);
}

std::expected<JsonValue, ServiceError> post_to_service(
    const CloudClient& client, std::string_view path, const JsonValue& body,
    std::optional<std::chrono::milliseconds> limit) {
  return send(client, "POST", path, &body, limit);
}

std::expected<JsonValue, ServiceError> read_service_reply(std::string_view access_token,
                                                          const platform::HttpReply& reply) {
  // Repeated here because this function can be called with a reply that did not come through
  // send() and its max_body setting.
  if (reply.body.size() > kServiceReplyLimit) {
    return std::unexpected(ServiceError::reply_not_taken(
        NetworkFault::kReplyTooLarge,
        "reply larger than " + std::to_string(kServiceReplyLimit) + " bytes"));
  }
  // Comes before the status check, so an error reply with broken bytes is reported as not UTF-8
  // and its status is lost.
  if (!is_valid_utf8(reply.body)) {
    return std::unexpected(
        ServiceError::reply_not_taken(NetworkFault::kReplyNotUtf8, "reply is not valid UTF-8"));
  }
  if (reply.status < 200 || reply.status > 299) {
    std::string message;
    // A body that is not JSON, or whose "error" is not a string, leaves the message empty; the
    // status is still reported.
    if (auto parsed = parse_json(reply.body)) {
      if (auto text = json_get_string(*parsed, "error")) message = *text;
    }
    // Redaction must come before the cut. A token starting at character 195 would otherwise be
    // shortened to a fragment that no longer matches and would stay in the message.
    message = first_chars(redact_secret(message, access_token), kHttpMessageChars);
    // Clamped first because a plain cast to 16 bits would wrap: 65736 would turn into 200.
    const auto status = static_cast<std::uint16_t>(std::clamp<long>(reply.status, 0, 65535));
    return std::unexpected(ServiceError::http(status, std::move(message)));
  }
  auto parsed = parse_json(reply.body);
  if (!parsed) {
    // The reader's message gives only the kind and the position; redacted all the same.
    return std::unexpected(
        ServiceError::unreadable(redact_secret(parsed.error().message, access_token)));
  }
  return std::move(*parsed);
}

}  // namespace brisol::cloud
