/*
 * Turns what went wrong or happened in a sync run into the texts it reports and the status file it
 * leaves. A cloud error becomes a SyncError in describe_sync_failure, the report functions add
 * failures and lines to the run's lists, and save_sync_status builds the stored object from the
 * finished outcome, so it belongs after the reports.
 */
#include "sync/sync_status.hpp"

#include <fmt/format.h>

#include "journal/journal.hpp"
#include "platform/platform.hpp"
#include "text/canonical_json.hpp"
#include "text/json_value.hpp"
#include "text/text_forms.hpp"
#include "vault/state_file.hpp"

namespace brisol::sync {

// Leaves out the reason of a vault failure, which only fmt_sync_error gives.
std::string label_sync_error(const SyncError& error) {
  return error.kind == SyncError::Kind::kService ? error.text : "the vault could not be read";
}

std::string fmt_sync_error(const SyncError& error) {
  return error.kind == SyncError::Kind::kService
             ? error.text
             : fmt::format("the vault could not be read ({})", error.text);
}

SyncError describe_sync_failure(const cloud::ServiceError& error) {
  switch (error.kind) {
    case cloud::ServiceError::Kind::kNetwork: {
      // A reply too large or not UTF-8 did reach the account: a backlog must not hold the push.
      const bool reached = error.network_fault != cloud::NetworkFault::kNoReply;
      // The text is the same either way; only the flag tells the two cases apart.
      return SyncError::service("offline: the account could not be reached", !reached);
    }
    case cloud::ServiceError::Kind::kHttp: {
      // Decided before the message is looked at, so whatever the service said with a 401 is
      // dropped.
      if (error.status == 401) return SyncError::service("signed out", false);
      // The 200 characters count the message alone, not the words put around it.
      const std::string message = collapse_and_truncate(error.message, 200);
      if (message.empty()) {
        return SyncError::service(fmt::format("the service refused ({})", error.status), false);
      }
      return SyncError::service(fmt::format("the service refused ({}: {})", error.status, message),
                                false);
    }
    // Both take the label made below the switch.
    case cloud::ServiceError::Kind::kUnreadable:
    case cloud::ServiceError::Kind::kGmail:
      break;
  }
  return SyncError::service(cloud::label_service_error(error), false);
}

void report_service_failure(SyncOutcome& outcome, const SyncError& error) {
  outcome.failures.push_back(label_sync_error(error));
  outcome.lines.push_back(fmt::format("sync ({})", fmt_sync_error(error)));
}

void report_wait(std::vector<std::string>& lines, std::vector<std::string>& failures,
                 const std::string& what, std::string_view then) {
  failures.push_back(what);
  lines.push_back(fmt::format("sync: {}; {}", what, then));
}

JsonValue sync_status_json(const SyncOutcome& outcome, std::string at) {
  JsonValue status = JsonValue::object();
  status["at"] = std::move(at);
  // The first failure of the run, not the latest; later ones show only through their lines.
  status["last_error"] =
      outcome.failures.empty() ? JsonValue(nullptr) : JsonValue(outcome.failures.front());
  status["lines"] = outcome.lines;
  // A skipped run without failures counts as ok.
  status["ok"] = outcome.failures.empty();
  status["skipped"] = outcome.skipped ? JsonValue(*outcome.skipped) : JsonValue(nullptr);
  return status;
}

std::expected<void, std::string> write_sync_status(const std::filesystem::path& vault,
                                                   const JsonValue& status) {
  auto written = vault::write_state_file_atomic(vault, "sync-status.json", canonical_json(status));
  if (!written) return std::unexpected(written.error().message());
  return {};
}

// The object is built before the write, so a line added on failure cannot be in it. The failures
// stay as they were: a status that could not be saved does not make the run a failed one.
void save_sync_status(const std::filesystem::path& vault, SyncOutcome& outcome) {
  const JsonValue status =
      sync_status_json(outcome, journal::format_utc_timestamp(platform::now()));
  if (auto written = write_sync_status(vault, status); !written) {
    outcome.lines.push_back(
        fmt::format("sync: the status could not be saved ({})", written.error()));
  }
}

}  // namespace brisol::sync
