// Durable line appends for the append-only logs (journal, run records, other JSON-lines files):
// the whole line goes out in one append-mode write, so concurrent writers never interleave
// inside a line, and it is flushed to the device before the file is closed.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_read.hpp"

namespace brisol::platform {

// Appends `bytes` to the file at `path`, creating the file when missing (its folder must exist).
// One open, one write of all the bytes, one flush to the device, one close (and a flush of the
// folder when the append created the file). On failure returns the operating system's error text.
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

// durable_append_line that also returns the file's stamps right after the append, taken from the
// open file (one fstat instead of a later stat of the path; nothing when that fstat failed, the
// line being written all the same). Appending to a log whose last line this process wrote
// itself, and which nobody changed since, skips the read of its last byte.
std::expected<std::optional<FileStamps>, AppendLineError> durable_append_line_stamped(
    const std::filesystem::path& path, std::string_view line);

}  // namespace brisol::platform
