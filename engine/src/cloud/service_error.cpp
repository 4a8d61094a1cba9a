/*
 * Turns a failed service call into a short label or a one-line text, and replaces secrets in texts
 * with a mark. Both text functions switch on the error's kind and read the fields that belong to
 * it; the longer HTTP text is built around the label. The two redaction entry points share one
 * helper, which works on a copy of the message and masks the raw, percent, JSON and form encodings
 * of the secret in turn.
 */
#include "cloud/service_error.hpp"

#include <fmt/format.h>

#include "text/canonical_json.hpp"
#include "text/text_forms.hpp"
#include "text/utf8.hpp"

namespace brisol::cloud {

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Every occurrence of `form` replaced; with `any_case`, in any ASCII letter case (lower case keeps
// every byte in its place).
void replace_all(std::string& text, std::string_view form, bool any_case) {
  // An empty form would match at every position without moving `from` forward, so the loop below
  // would never end.
  if (form.empty()) return;
  static constexpr std::string_view kMark = "<redacted>";
  const std::string lower_text = any_case ? ascii_lower(text) : std::string();
  const std::string lower_form = any_case ? ascii_lower(form) : std::string();
  // Matches are looked up in the lowered copy but cut from the original, which works because both
  // have the same byte offsets. `text` must stay unchanged until the loop is done, since `look_in`
  // may view it.
  const std::string_view look_in = any_case ? std::string_view(lower_text) : std::string_view(text);
  const std::string_view look_for = any_case ? std::string_view(lower_form) : form;
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = look_in.find(look_for); at != std::string::npos;
       at = look_in.find(look_for, from)) {
    out.append(text, from, at - from);
    out += kMark;
    from = at + form.size();
  }
  // A match leaves `from` past the start because the form is not empty, so zero means nothing was
  // found and the text can stay as it is.
  if (from == 0) return;
  out.append(text, from);
  text = std::move(out);
}

}  // namespace

std::string_view gmail_problem_text(GmailProblem problem) {
  switch (problem) {
    case GmailProblem::kNotConnected:
      return "gmail is not connected";
    case GmailProblem::kReconnect:
      return "gmail is not connected; re-connect from settings";
    case GmailProblem::kSignInNotConfigured:
      return "google sign-in is not configured on this deployment";
  }
  return {};
}

std::string label_service_error(const ServiceError& error) {
  switch (error.kind) {
    case ServiceError::Kind::kNetwork:
      return "no network";
    case ServiceError::Kind::kHttp:
      switch (error.status) {
        case 401:
          return "no session";
        case 403:
          return "not allowed";
        case 429:
          return "rate limited";
        default:
          return "the service refused";
      }
    case ServiceError::Kind::kUnreadable:
      return "an unreadable reply";
    case ServiceError::Kind::kGmail:
      return std::string(gmail_problem_text(error.gmail));
  }
  return {};
}

std::string fmt_service_error(const ServiceError& error) {
  switch (error.kind) {
    case ServiceError::Kind::kNetwork:
      return fmt::format("no network ({})", error.detail);
    case ServiceError::Kind::kHttp:
      if (error.message.empty()) {
        return fmt::format("{} (HTTP {})", label_service_error(error), error.status);
      }
      return fmt::format("{} (HTTP {}: {})", label_service_error(error), error.status,
                         error.message);
    case ServiceError::Kind::kUnreadable:
      return fmt::format("an unreadable reply ({})", error.detail);
    case ServiceError::Kind::kGmail:
      return std::string(gmail_problem_text(error.gmail));
  }
  return {};
}

namespace {

std::string redact_forms(std::string_view message, std::string_view secret, bool any_case) {
  std::string out(message);
  if (secret.empty()) return out;
  replace_all(out, secret, any_case);
  replace_all(out, percent_encode_text(secret), any_case);
  replace_all(out, json_escaped_form(secret), any_case);
  // As a form post carries it: the percent form with "+" for each space.
  std::string form = percent_encode_text(secret);
  // Only encoded spaces can match here: a literal "+" is already "%2B" and a literal "%" is "%25".
  // So "my pass!" goes from "my%20pass%21" to "my+pass%21".
  for (std::size_t at = 0; (at = form.find("%20", at)) != std::string::npos;) {
    form.replace(at, 3, "+");
    at += 1;
  }
  replace_all(out, form, any_case);
  return out;
}

}  // namespace

std::string redact_secret(std::string_view message, std::string_view secret) {
  return redact_forms(message, secret, false);
}

std::string redact_secret_in_any_case(std::string_view message, std::string_view secret) {
  return redact_forms(message, secret, true);
}

std::string json_escaped_form(std::string_view text) {
  std::string out;
  // Appends the body with no quotes around it, so the form can also be found inside a longer JSON
  // string.
  append_json_string_body(out, text, JsonEscape::AsciiOnly);
  return out;
}

std::string percent_encode_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char byte : text) {
    // Plain char may be signed; the cast puts bytes above 0x7F in the range 128 to 255, so the
    // first byte of "é" comes out as "%C3".
    const auto c = static_cast<unsigned char>(byte);
    if (is_unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string percent_encode_query_char(char32_t c) {
  std::string bytes;
  append_utf8(bytes, c);
  return percent_encode_text(bytes);
}

}  // namespace brisol::cloud
