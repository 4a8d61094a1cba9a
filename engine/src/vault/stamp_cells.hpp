// A file's stamps as the derived state files keep them: five decimal cells separated by tabs
// (device, inode, size, modification and change times in nanoseconds).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/file_read.hpp"

namespace brisol::vault {

// Appends the five cells, without a tab before or after them.
void append_stamp_cells(std::string& out, const platform::FileStamps& stamps);

// The stamps of exactly five such cells; nothing when a cell is missing, extra or no integer.
std::optional<platform::FileStamps> parse_stamp_cells(std::string_view cells);

}  // namespace brisol::vault
