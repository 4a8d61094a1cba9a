// Durable line appends for the append-only logs (journal, run records, other JSON-lines files):
// the whole line goes out in one append-mode write, so concurrent writers never interleave
// inside a line, and it is flushed to the device before the file is closed.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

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

}  // namespace brisol::platform
