// Atomic replacement of a file: write a temporary file beside it, flush it to the device, rename
// it over the target and flush the folder, so a crash or power loss leaves the old file or the
// new one.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace brisol::platform {

// Writes `bytes` to `temp` (created or truncated), flushes it, renames it over `target` and
// flushes the target's folder. On any failure the temporary file is removed (a failure of that
// removal is ignored) and the first error is returned; `target` is then unchanged.
std::expected<void, std::error_code> replace_file_atomic(const std::filesystem::path& target,
                                                         const std::filesystem::path& temp,
                                                         std::string_view bytes);

}  // namespace brisol::platform
