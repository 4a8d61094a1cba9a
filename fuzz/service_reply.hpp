// A service reply's bytes as the judge passes receive them: the status taken from the input's
// first byte (most inputs give 200), the rest the body, read by the shared reply reader. Whatever
// the body says, an error's text never carries the session token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "cloud/service_calls.hpp"
#include "cloud/service_error.hpp"
#include "fuzz_support.hpp"
#include "text/json_value.hpp"

namespace brisol::fuzz {

inline constexpr std::string_view kFuzzToken = "tok-9f1c2e7d-secret";

inline std::expected<JsonValue, cloud::ServiceError> read_fuzz_reply(const std::uint8_t* data,
                                                                     std::size_t size) {
  static constexpr long kStatuses[] = {200, 200, 200, 200, 400, 401, 403, 429, 500, 502};
  platform::HttpReply reply;
  reply.status = size == 0 ? 200 : kStatuses[data[0] % (sizeof kStatuses / sizeof kStatuses[0])];
  if (size > 0) reply.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto value = cloud::read_service_reply(kFuzzToken, reply);
  if (!value) {
    const std::string shown = cloud::fmt_service_error(value.error());
    check(shown.find(kFuzzToken) == std::string::npos, "the token in an error text", shown);
  }
  return value;
}

// Texts that become one line of a ledger or a note: none of the breaks a line reader splits at
// (CR, LF, VT, FF, U+001C-U+001E, U+0085, U+2028, U+2029).
inline void check_one_line(std::string_view text, std::string_view what) {
  check(text.find_first_of("\r\n\v\f\x1c\x1d\x1e") == std::string_view::npos, what, text);
  check(text.find("\xE2\x80\xA8") == std::string_view::npos &&
            text.find("\xE2\x80\xA9") == std::string_view::npos &&
            text.find("\xC2\x85") == std::string_view::npos,
        what, text);
}

}  // namespace brisol::fuzz
