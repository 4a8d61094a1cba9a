// Replacing a JSON state file under the vault's state/ folder atomically: a reader sees the old
// file or the new one, never a torn or empty one, even across a power loss.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace brisol::inline store {

// Writes `text` to state/<name> of the vault through "state/<name>.tmp<pid>": the temporary
// file is flushed to the device, renamed over the target and the folder flushed. Creates
// state/ when missing. On failure no temporary file is left and the old file is intact.
std::expected<void, std::error_code> write_state_file_atomic(const std::filesystem::path& vault,
                                                             std::string_view name,
                                                             std::string_view text);

// Writes `text` with CR LF line ends as the whole new content of the vault's own text file at
// `path` (state/today.md, state/events.md), replacing it through a temporary file. A link at
// `path` is replaced, never written through. The error is the operating system's text.
std::expected<void, std::string> write_state_text_crlf(const std::filesystem::path& path,
                                                       std::string_view text);

}  // namespace brisol::inline store
