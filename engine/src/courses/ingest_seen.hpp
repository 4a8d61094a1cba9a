// The ingest-seen ledger, state/ingest-seen.md: every item uid an importer has once turned into
// a note, one "- {uid} · {title} · first seen {date}" line each, so that an item whose note the
// student deleted is not created again. Deleting a line lets the item be imported again.
#pragma once

#include <expected>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace brisol::courses {

// The uids of the ledger, ordered by bytes.
using IngestSeenLedger = std::set<std::string>;

// The ledger's place in the vault, as its warnings name it.
inline constexpr std::string_view INGEST_SEEN_REL = "state/ingest-seen.md";

// Why the ledger could not be read: the system's error. A ledger that cannot be read is not an
// empty one: every uid in it may be a note the student deleted, so an importer creates nothing
// and acknowledges nothing on it, and tries again on its next run.
struct IngestSeenUnreadable {
  std::error_code error;
  // "state/ingest-seen.md unreadable ({reason})".
  std::string text() const;
};

// The ledger as read: its uids (none when the file is missing: nothing was imported yet), or
// why it could not be read.
using IngestSeenRead = std::expected<IngestSeenLedger, IngestSeenUnreadable>;

// The two header lines a new ledger starts with (CRLF line ends, as the file is written).
inline constexpr std::string_view INGEST_SEEN_HEADER =
    "# Blackboard events already imported once. A UID listed here whose note has\r\n"
    "# been deleted will NOT be re-created by ingest. Delete a line to re-import.\r\n";

// The uids of the vault's ledger: of every line starting with "- ", the text before the first
// " · ", trimmed, when not empty. Any line ends; invalid UTF-8 is replaced, not refused. A
// missing file (or state/ missing) gives the empty set; any other failure to read it is the
// error.
IngestSeenRead read_ingest_seen(const std::filesystem::path& vault);

// One uid for append_ingest_seen_entries, with the title its line shows.
struct IngestSeenEntry {
  std::string uid;
  std::string title;
};

// append_ingest_seen of several entries, in order, with one write and one flush to the device.
std::expected<void, std::string> append_ingest_seen_entries(
    const std::filesystem::path& vault, std::span<const IngestSeenEntry> entries,
    std::string_view date);

// Appends one entry with CRLF, creating state/ and the file (with its header) when missing.
// Line breaks inside the values become blanks, and the entry always starts a line of its own.
// Appends of several processes at once all land. Returns the I/O error text that stopped it.
std::expected<void, std::string> append_ingest_seen(const std::filesystem::path& vault,
                                                    std::string_view uid, std::string_view title,
                                                    std::string_view date);

}  // namespace brisol::courses
