// The two calls every exchange with the product's service is made of: a GET and a POST of a JSON
// body, signed with the session, each giving the reply's JSON value or one ServiceError. The
// token goes only in the Authorization header, only to the service's own origin, and never into
// an error text.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>

#include "cloud/cloud_session.hpp"
#include "cloud/service_error.hpp"
#include "platform/http_client.hpp"
#include "text/json_fwd.hpp"

namespace brisol::cloud {

// Reply bodies beyond this many bytes are refused.
inline constexpr std::size_t kServiceReplyLimit = 10485760;

// GET "{api_base}{path}"; the path begins with "/" and carries its query, already encoded.
// `limit` shortens the client's time-out for this call.
std::expected<JsonValue, ServiceError> get_from_service(
    const CloudClient& client, std::string_view path,
    std::optional<std::chrono::milliseconds> limit = std::nullopt);

// POST of the body's canonical JSON to "{api_base}{path}".
std::expected<JsonValue, ServiceError> post_to_service(
    const CloudClient& client, std::string_view path, const JsonValue& body,
    std::optional<std::chrono::milliseconds> limit = std::nullopt);

// The shared second half of both calls: an error status becomes Http with the reply's `error`
// text (redacted, at most 200 characters), a success its JSON value, anything else Unreadable or
// Network.
std::expected<JsonValue, ServiceError> read_service_reply(std::string_view access_token,
                                                          const platform::HttpReply& reply);

}  // namespace brisol::cloud
