// The failures of a call to the product's service, with the short labels callers put in their
// summaries and the one-line texts they show; the redaction that keeps a secret out of every text
// built from a reply or a transport error; and the percent-encoding of query values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace brisol::cloud {

enum class GmailProblem { kNotConnected, kReconnect, kSignInNotConfigured };

// Of a network failure: no reply came (the service was not reached), or one came that could not
// be taken, so the service was reached all the same.
enum class NetworkFault { kNoReply, kReplyTooLarge, kReplyNotUtf8 };

struct ServiceError {
  enum class Kind { kNetwork, kHttp, kUnreadable, kGmail };
  Kind kind = Kind::kNetwork;
  std::string detail;                                   // kNetwork, kUnreadable
  std::uint16_t status = 0;                             // kHttp
  std::string message;                                  // kHttp: at most 200 characters
  GmailProblem gmail = GmailProblem::kNotConnected;     // kGmail
  NetworkFault network_fault = NetworkFault::kNoReply;  // kNetwork

  static ServiceError network(std::string detail) {
    return {Kind::kNetwork, std::move(detail), 0, {}, {}};
  }
  // A reply that came but could not be taken: "reply larger than {} bytes", "reply is not valid
  // UTF-8".
  static ServiceError reply_not_taken(NetworkFault fault, std::string detail) {
    return {Kind::kNetwork, std::move(detail), 0, {}, {}, fault};
  }
  static ServiceError http(std::uint16_t status, std::string message) {
    return {Kind::kHttp, {}, status, std::move(message), {}};
  }
  static ServiceError unreadable(std::string detail) {
    return {Kind::kUnreadable, std::move(detail), 0, {}, {}};
  }
  static ServiceError gmail_problem(GmailProblem problem) {
    return {Kind::kGmail, {}, 0, {}, problem};
  }
  friend bool operator==(const ServiceError&, const ServiceError&) = default;
};

// "gmail is not connected", "gmail is not connected; re-connect from settings", "google sign-in
// is not configured on this deployment".
std::string_view gmail_problem_text(GmailProblem problem);

// "no network", "no session" (401), "not allowed" (403), "rate limited" (429), "the service
// refused" (other statuses), "an unreadable reply", or the Gmail text.
std::string label_service_error(const ServiceError& error);

// "no network ({})", "{label} (HTTP {status}: {message})", "{label} (HTTP {status})",
// "an unreadable reply ({})", or the Gmail text.
std::string fmt_service_error(const ServiceError& error);

// The message with every occurrence of the secret replaced by "<redacted>": the secret as it is,
// then its percent-encoded form, then its JSON-escaped form, then its form-encoded form ("+" for
// a space). An empty secret changes nothing.
std::string redact_secret(std::string_view message, std::string_view secret);
// redact_secret with every form matched in any ASCII letter case: for the judgment service's
// replies, whose texts (titles, reasons) a model may have upper-cased along with the token.
std::string redact_secret_in_any_case(std::string_view message, std::string_view secret);

// The secret as it stands inside JSON written with ASCII-only escaping: \b \t \n \f \r \" \\,
// printable ASCII as itself, every other character as \u and four lowercase hex digits per
// UTF-16 unit.
std::string json_escaped_form(std::string_view text);

// ASCII letters, digits and "-._~" kept; every other byte as "%" and two uppercase hex digits.
std::string percent_encode_text(std::string_view text);
// The same rule for one character (its UTF-8 bytes).
std::string percent_encode_query_char(char32_t c);

}  // namespace brisol::cloud
