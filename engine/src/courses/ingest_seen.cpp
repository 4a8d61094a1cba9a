/*
 * Reads and extends the text ledger of uids that were already imported. An append formats all its
 * lines first, then either creates the ledger with header and lines together or adds the lines to
 * the existing file. If another process creates the ledger in between, the lines go through the
 * ordinary append instead, so the header is not written twice. Reader and writer share one
 * separator, which marks where a uid ends.
 */
#include "courses/ingest_seen.hpp"

#include <fmt/format.h>

#include <system_error>

#include "platform/atomic_file.hpp"
#include "platform/durable_append.hpp"
#include "platform/file_system.hpp"
#include "platform/platform.hpp"
#include "text/bounded_text.hpp"
#include "text/text_forms.hpp"
#include "text/utf8.hpp"
#include "vault/file_bytes.hpp"
#include "vault/note.hpp"
#include "vault/note_cache.hpp"
#include "vault/vault.hpp"

namespace brisol::courses {
namespace {

namespace fs = std::filesystem;

// A blank, the middle dot U+00B7 in UTF-8, and a blank; a dot without both blanks does not end a
// uid.
constexpr std::string_view kSeparator = " \xc2\xb7 ";

fs::path ledger_path(const fs::path& vault) { return vault / "state" / "ingest-seen.md"; }

// AlreadyThere is no failure, but it means that the caller's entries are not in the ledger yet.
enum class Created { Yes, AlreadyThere };

// Makes the ledger appear whole, header and first entry together: they are written to a
// temporary file that is then linked into place, which fails when another process made the
// ledger first. Where the file system has no links, an exclusive create stands in.
std::expected<Created, std::string> create_ledger(const fs::path& path, std::string_view bytes) {
  // The process id keeps concurrent creators off each other's temporary file. Anything left under
  // that name is removed first, since the write below is an append and would follow the old bytes.
  const fs::path temp =
      fs::path(path).concat(fmt::format(".tmp{}", platform::current().process_id()));
  (void)platform::remove_entry(temp);
  if (auto written = platform::durable_append(temp, bytes); !written) {
    (void)platform::remove_entry(temp);
    return std::unexpected(written.error());
  }
  // A link refuses an existing target, where a POSIX rename would replace it and lose the other
  // process's entries. Once linked, the ledger keeps its content when the temporary name is
  // removed.
  const std::error_code linked = platform::link_file(temp, path);
  (void)platform::remove_entry(temp);
  if (!linked) return Created::Yes;
  if (linked == std::errc::file_exists) return Created::AlreadyThere;

  auto created = platform::create_file_atomic(path, bytes);
  if (created) return Created::Yes;
  if (created.error() == std::errc::file_exists) return Created::AlreadyThere;
  return std::unexpected(created.error().message());
}

}  // namespace

std::string IngestSeenUnreadable::text() const {
  return fmt::format("{} unreadable ({})", INGEST_SEEN_REL, error.message());
}

IngestSeenRead read_ingest_seen(const fs::path& vault) {
  IngestSeenLedger uids;
  auto bytes = vault::read_file_bytes(ledger_path(vault));
  if (!bytes) {
    // The second error arises when `state` is itself a file, so no ledger can exist below it.
    if (bytes.error() == std::errc::no_such_file_or_directory ||
        bytes.error() == std::errc::not_a_directory) {
      return uids;
    }
    return std::unexpected(IngestSeenUnreadable{bytes.error()});
  }
  for (const auto& line : py_splitlines(vault::normalize_newlines(utf8_lossy(*bytes)))) {
    if (!line.starts_with("- ")) continue;
    std::string_view rest = std::string_view(line).substr(2);
    // "lms:2 · A · B" is cut to "lms:2". Without a separator find gives npos, and the whole rest
    // of the line is the uid.
    rest = rest.substr(0, rest.find(kSeparator));
    if (std::string uid = trim_text(rest); !uid.empty()) uids.insert(std::move(uid));
  }
  return uids;
}

std::expected<void, std::string> append_ingest_seen_entries(
    const fs::path& vault, std::span<const IngestSeenEntry> entries, std::string_view date) {
  // Returns before anything is touched, so an empty batch creates neither state/ nor a ledger
  // holding only its header.
  if (entries.empty()) return {};
  if (const std::error_code ec = platform::make_folders(vault / "state")) {
    return std::unexpected(ec.message());
  }
  // A title from a feed must not forge a line of its own.
  std::string lines;
  for (const IngestSeenEntry& entry : entries) {
    lines += fmt::format("- {}{}{}{}first seen {}\r\n", flatten_lines(entry.uid), kSeparator,
                         flatten_lines(bounded_outside_text(entry.title)), kSeparator,
                         flatten_lines(date));
  }
  const fs::path path = ledger_path(vault);
  // A run that has read the ledger through the note cache must read it again.
  vault::forget_note_file(path);
  const platform::Presence presence = vault::path_presence(path);
  // If presence cannot be determined, neither creating nor appending is justified, so the append
  // stops here.
  if (presence.cannot_tell()) return std::unexpected(presence.error().message());
  if (presence.is_absent()) {
    auto created = create_ledger(path, std::string(INGEST_SEEN_HEADER) + lines);
    if (!created) return std::unexpected(created.error());
    // The new file already holds these lines; going on to the append would write them twice.
    if (*created == Created::Yes) return {};
  }
  return platform::durable_append_line(path, lines);
}

std::expected<void, std::string> append_ingest_seen(const fs::path& vault, std::string_view uid,
                                                    std::string_view title, std::string_view date) {
  // The span below points at this local, which lives until the call returns.
  const IngestSeenEntry entry{std::string(uid), std::string(title)};
  return append_ingest_seen_entries(vault, std::span<const IngestSeenEntry>(&entry, 1), date);
}

}  // namespace brisol::courses
