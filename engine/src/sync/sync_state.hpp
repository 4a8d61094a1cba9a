// The files that make `sync` incremental: state/sync-cursor.json (where the last pull and push
// stopped), state/seed-hashes.json (the texts a new vault was seeded with) and
// state/sync-parked.json (pulled texts kept for a later pull) and state/sync-waiting-records.json
// (pulled records not journaled yet: those dated ahead of this desktop's clock, kept until it gets
// there, and those of a note here that cannot be read as a note, kept until it reads). Each is
// replaced whole through a temporary file, so a reader never sees a torn one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "text/json_fwd.hpp"

namespace brisol::sync {

// A JSON integer that fits a signed 64-bit number; anything else 0.
std::int64_t integer_or_zero(const JsonValue& value);

struct SyncCursor {
  std::int64_t record_cursor = 0;            // sent as records_after
  std::int64_t note_cursor = 0;              // sent as notes_after
  std::string pushed_through;                // ts of the last pushed record not in the future
  std::vector<std::string> boundary;         // hashes of pushed records at pushed_through
  std::map<std::string, std::string> notes;  // path -> SHA-256 of the text last pushed
  bool pulled_to_end = false;
  std::vector<std::string> withheld_ids;  // never written by the engine, only kept
  // This desktop's own key (other readers ignore it): journal day file -> how many bytes of it
  // the last push had read. Lines past that point were appended since, whatever their ts, so a
  // record dated before pushed_through (a hand edit detected late) still goes up. None: unknown
  // (a cursor written before the key existed), which counts as "nothing appended since".
  std::optional<std::map<std::string, std::int64_t>> pushed_files;
  // This desktop's own key too: the files of what pulls keep for later (kParkedTextsFile,
  // kWaitingRecordsFile) that held something, or could not be read, when it was written. The
  // positions are past what they hold, so one of them found gone or empty is fetched again by a
  // pull from the start. Written only when not empty.
  std::set<std::string> kept_files;
  friend bool operator==(const SyncCursor&, const SyncCursor&) = default;
};

// state/sync-cursor.json; a missing or malformed file (or a key of the wrong type) gives the empty
// value. A file that cannot be read is "state/sync-cursor.json unreadable ({reason})": an empty
// cursor would pull this desktop's own old texts again and bring back what was removed here.
std::expected<SyncCursor, std::string> read_sync_cursor(const std::filesystem::path& vault);
JsonValue sync_cursor_json(const SyncCursor& cursor);
// Replaced atomically; the error's text on failure.
std::expected<void, std::string> write_sync_cursor(const std::filesystem::path& vault,
                                                   const SyncCursor& cursor);

using SeedHashes = std::map<std::string, std::string>;
// state/seed-hashes.json (path -> SHA-256 of the seeded text); empty when missing or malformed,
// "state/seed-hashes.json unreadable ({reason})" when it cannot be read.
std::expected<SeedHashes, std::string> read_seed_hashes(const std::filesystem::path& vault);
// Replaced atomically; failures are the caller's to ignore.
std::expected<void, std::string> write_seed_hashes(const std::filesystem::path& vault,
                                                   const SeedHashes& seeds);

// The names in state/ of the files of what pulls keep for later.
inline constexpr std::string_view kParkedTextsFile = "sync-parked.json";
inline constexpr std::string_view kWaitingRecordsFile = "sync-waiting-records.json";

// A pulled text whose note could not be made yet (its place is taken here, or no record places
// it yet): offered again with every pull until it can be.
struct ParkedText {
  std::string path;
  std::string body;
  friend bool operator==(const ParkedText&, const ParkedText&) = default;
};
// The bytes the parked texts may take together as written; beyond it the oldest are let go.
inline constexpr std::size_t kParkedBytes = std::size_t{16} << 20;
// state/sync-parked.json; missing: none. One that cannot be read is
// "state/sync-parked.json unreadable ({reason})", and so is one not of the form written here: the
// pulls have moved past the texts it held, which come again only from a pull from the start.
std::expected<std::vector<ParkedText>, std::string> read_parked_texts(
    const std::filesystem::path& vault);
// Replaced atomically (removed when there are none); the error's text on failure. The count of
// texts let go for the limit.
std::expected<std::size_t, std::string> write_parked_texts(const std::filesystem::path& vault,
                                                           std::vector<ParkedText> texts);

// A pulled record not journaled yet, dated too far ahead of this desktop's clock or of a note here
// that cannot be read as a note: its device and its body (canonical JSON), offered again before
// each pull's own records until it may be.
struct WaitingRecord {
  std::string device;
  std::string body;
  friend bool operator==(const WaitingRecord&, const WaitingRecord&) = default;
};
// The bytes the waiting records may take together as written; beyond it the oldest are let go.
inline constexpr std::size_t kWaitingRecordBytes = std::size_t{16} << 20;
// state/sync-waiting-records.json, as the parked texts: missing, none; unreadable or not of its
// form, "state/sync-waiting-records.json unreadable ({reason})".
std::expected<std::vector<WaitingRecord>, std::string> read_waiting_records(
    const std::filesystem::path& vault);
// Replaced atomically (removed when there are none); the error's text on failure. The count of
// records let go for the limit.
std::expected<std::size_t, std::string> write_waiting_records(const std::filesystem::path& vault,
                                                              std::vector<WaitingRecord> records);

}  // namespace brisol::sync
