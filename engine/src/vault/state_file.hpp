// Replacing a JSON state file under the vault's state/ folder atomically: a reader sees the old
// file or the new one, never a torn or empty one, even across a power loss. Reading the files of
// the engine's own there with a bound.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/file_read.hpp"

namespace brisol::vault {

// The most a derived table or state file of the engine's is read to. The tables of a vault of
// 27,000 notes and 300,000 journal records are 8 MB at most; one past this holds no vault's
// facts but damage (a bad copy, a file filled by mistake), and reading it whole could take the
// memory the run needs.
inline constexpr std::uint64_t kStateFileLimit = std::uint64_t{128} << 20;

// read_whole_file of a derived table or state file: one larger than `limit` is not read and
// fails with "file too large", to be taken as a damaged file is: ignored, and rebuilt where it
// is derived.
std::expected<platform::FileRead, platform::FileReadError> read_state_file(
    const std::filesystem::path& path, std::uint64_t limit = kStateFileLimit);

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

}  // namespace brisol::vault
