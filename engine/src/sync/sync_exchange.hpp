// One `sync` exchange with the student's account: the pull of records and notes written on other
// desktops (handed to reconcile), then the push of this vault's new journal records and changed
// note texts, in bounded batches, with the cursor that makes both incremental.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/cloud_session.hpp"
#include "sync/sync_reconcile.hpp"
#include "sync/sync_status.hpp"
#include "text/json_fwd.hpp"

namespace brisol::sync {

enum class SyncDirection { kPull, kPush, kBoth };

// "pull", "push" or "both"; anything else is both.
SyncDirection parse_sync_direction(std::string_view text);

// Limits of one run.
inline constexpr std::size_t kPullLimit = 500;
inline constexpr std::size_t kPushRecordLimit = 500;
inline constexpr std::size_t kPushNoteLimit = 500;
inline constexpr std::size_t kPushByteLimit = 3145728;

struct SyncRequest {
  std::filesystem::path vault;
  SyncDirection direction = SyncDirection::kBoth;
  std::string account_id;
  std::string via;
  std::optional<std::string> run_id;
};

// The records of a /sync-pull reply whose body matches its record_hash and reads as a JSON
// object, and its notes (a deletion marker, or a text with a non-empty body); one line for each
// entry skipped.
std::vector<PulledRecord> read_pulled_records(const JsonValue& reply,
                                              std::vector<std::string>& lines);
std::vector<PulledNote> read_pulled_notes(const JsonValue& reply, std::vector<std::string>& lines);

// Runs the pull and then the push, adding lines and failure labels to the outcome and setting its
// `more`. Prints nothing and never fails as a whole.
void run_sync(const SyncRequest& request, const cloud::CloudClient& client, SyncOutcome& outcome);

}  // namespace brisol::sync
