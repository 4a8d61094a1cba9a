// What one `sync` run reports: its lines, the labels of its failures, the reason it did nothing,
// and state/sync-status.json, which tells the desktop app how the last run that held the vault
// lock went. The texts of the failures of a run are built here.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/service_error.hpp"
#include "text/json_fwd.hpp"

namespace brisol::sync {

struct SyncOutcome {
  std::vector<std::string> lines;     // printed one per line, stored in the status file
  std::vector<std::string> failures;  // short labels, in order
  std::optional<std::string> skipped;
  bool more = false;  // the last pull said more is waiting
};

// The failure of one half of a run.
struct SyncError {
  enum class Kind { kService, kVault };
  Kind kind = Kind::kService;
  std::string text;
  bool offline = false;  // kService: the account could not be reached at all

  static SyncError service(std::string text, bool offline) {
    return {Kind::kService, std::move(text), offline};
  }
  static SyncError vault(std::string text) { return {Kind::kVault, std::move(text), false}; }
  friend bool operator==(const SyncError&, const SyncError&) = default;
};

// The service text, or "the vault could not be read".
std::string label_sync_error(const SyncError& error);
// The service text, or "the vault could not be read ({})".
std::string fmt_sync_error(const SyncError& error);

// "offline: the account could not be reached", "signed out", "the service refused ({}: {})" with
// the message's white space collapsed and cut to 200 characters, "the service refused ({})", or
// the label of an unreadable reply or a Gmail condition.
SyncError describe_sync_failure(const cloud::ServiceError& error);

// Adds the failure's label to the failures and "sync ({text})" to the lines.
void report_service_failure(SyncOutcome& outcome, const SyncError& error);

// The one rule for a run that waits on something it cannot read (a sync state file, a journal
// day file, a note or a note folder): the run fails, with `what` (which names it) as the
// failure's label, and the line "sync: {what}; {then}" says what waits for it. A wait the status
// called a success would hold the sync for good while the app says all is well.
void report_wait(std::vector<std::string>& lines, std::vector<std::string>& failures,
                 const std::string& what, std::string_view then);
inline void report_wait(SyncOutcome& outcome, const std::string& what, std::string_view then) {
  report_wait(outcome.lines, outcome.failures, what, then);
}

// The status object: at, last_error, lines, ok, skipped.
JsonValue sync_status_json(const SyncOutcome& outcome, std::string at);

// Replaces state/sync-status.json with the object's canonical JSON; the error's text on failure.
std::expected<void, std::string> write_sync_status(const std::filesystem::path& vault,
                                                   const JsonValue& status);

// Writes the status of the run stamped with the current instant; when that fails, adds "sync:
// the status could not be saved ({})" to the lines (printed, not stored).
void save_sync_status(const std::filesystem::path& vault, SyncOutcome& outcome);

}  // namespace brisol::sync
