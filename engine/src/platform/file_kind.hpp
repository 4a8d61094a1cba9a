// Looks at a path without reading it: what kind of entry is there (its last link not followed),
// and the stamps of whatever it names.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/file_read.hpp"

namespace brisol::platform {

// What is at a path, the last name's link not followed (on Windows any reparse point counts as a
// link). Missing: nothing is there (or a folder on the way is missing).
enum class EntryKind { Missing, Link, Directory, Regular, Other };
std::expected<EntryKind, std::error_code> entry_kind_no_follow(const std::filesystem::path& path);

// The stamps of whatever the path names (links followed), from one stat; nothing when it cannot be
// looked at.
std::optional<FileStamps> file_stamps(const std::filesystem::path& path);

}  // namespace brisol::platform
