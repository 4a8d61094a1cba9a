// Durable line appends for the append-only logs (journal, run records, other JSON-lines files):
// the whole line goes out in one append-mode write, so concurrent writers never interleave
// inside a line, and it is flushed to the device before the file is closed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_read.hpp"

namespace brisol::platform {

// Appends `bytes` to the file at `path`, creating the file when missing (its folder must exist).
// One open, one write of all the bytes, one flush to the device, one close (and a flush of the
// folder when the append created the file). On failure returns the operating system's error text;
// a link at `path` is never followed: "{path}: a symbolic link; refused".
std::expected<void, std::string> durable_append(const std::filesystem::path& path,
                                                std::string_view bytes);

// The same for one line of a line log: under an exclusive lock on the file (held by every line
// appender, so no append is seen half done), when the file ends inside a line (a power cut tore
// its last append) a line break goes first, so the new line is never glued to the fragment.
std::expected<void, std::string> durable_append_line(const std::filesystem::path& path,
                                                     std::string_view line);

// Why a stamped line append failed: the operating system's error text, and whether the file had
// been opened (when not, nothing was written and the append may be tried again).
struct AppendLineError {
  std::string text;
  bool opened = false;
};

// When a line append reaches the device: before it returns, or when the caller flushes the file
// (sync_appended_file; and sync_folder of its folder when the append created it).
enum class LineFlush : std::uint8_t { Now, Deferred };

// What a stamped line append left: the file's stamps right after it (nothing when they could not
// be taken, the line being written all the same), and whether it created the file (reported for
// a deferred flush only).
struct AppendedLine {
  std::optional<FileStamps> stamps;
  bool created = false;
};

// durable_append_line that also returns the file's stamps right after the append, taken from the
// open file (one fstat instead of a later stat of the path). Appending to a log whose last line
// this process wrote itself, and which nobody changed since, skips the read of its last byte.
// With LineFlush::Deferred the line is written but neither it nor a new file's name is flushed.
std::expected<AppendedLine, AppendLineError> append_line_stamped(const std::filesystem::path& path,
                                                                 std::string_view line,
                                                                 LineFlush flush);

// Flushes the file at `path` to the device, provided it is still the file with `identity` (the
// one the deferred appends wrote to; any file when the appends could not learn it); otherwise,
// or when it cannot be opened or flushed, returns the operating system's error text ("No such
// file or directory" for another file).
std::expected<void, std::string> sync_appended_file(const std::filesystem::path& path,
                                                    const std::optional<FileIdentity>& identity);

// Flushes a folder's entries (a new file's name) to the device. Best effort: some file systems
// refuse to flush folders.
void sync_folder(const std::filesystem::path& folder);

}  // namespace brisol::platform
