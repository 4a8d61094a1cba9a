// Reading a whole file as bytes with the operating system's error kept, for readers that must
// name the reason a file could not be read ("... unreadable (Permission denied)").
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace brisol::vault {

std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path);

}  // namespace brisol::vault
