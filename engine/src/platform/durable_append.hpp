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

}  // namespace brisol::platform
