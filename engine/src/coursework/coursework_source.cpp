#include "coursework/coursework_source.hpp"

#include <cmath>
#include <cstdio>

#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "text/text_forms.hpp"

namespace brisol::coursework {

bool is_complete(const CompletionReport& report) {
  if (std::isnan(report.earned) || std::isnan(report.possible)) return false;
  return report.possible > 0 && report.earned >= report.possible;
}

SourceResult source_failure(const CourseworkFetchError& error) {
  if (error.kind == CourseworkFetchError::Kind::kSessionInvalid) {
    return SourceSessionInvalid{error.message};
  }
  return SourceFetchFailed{error.message};
}

std::expected<platform::StoredCredential, CourseworkFetchError> read_site_credential(
    const SourceContext& context, std::string_view target) {
  if (context.session_credential_target &&
      equals_ignore_ascii_case(trim_text(*context.session_credential_target), trim_text(target))) {
    return std::unexpected(CourseworkFetchError::fetch_failed(
        "credential_target names the account's session credential; refused"));
  }
  auto credential = context.options.read_credential
                        ? context.options.read_credential(target)
                        : platform::current_credential_store().read(target);
  if (!credential) {
    return std::unexpected(
        CourseworkFetchError::fetch_failed(platform::fmt_credential_error(credential.error())));
  }
  // The session's own form, whatever its name: a site must never be handed the service's token.
  if (auto parsed = parse_json(credential->secret.view());
      parsed && parsed->is_object() && parsed->contains("access_token")) {
    return std::unexpected(CourseworkFetchError::fetch_failed(
        "credential_target holds a session credential; refused"));
  }
  return std::move(*credential);
}

void print_source_line(const CourseworkOptions& options, std::string_view line) {
  if (options.print_line) {
    options.print_line(line);
    return;
  }
  const std::string text = std::string(line) + "\n";
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace brisol::coursework
