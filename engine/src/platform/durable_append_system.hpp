// The system calls behind durable_append.cpp, one form per system (durable_append_linux.cpp,
// durable_append_windows.cpp). A log is held as a C runtime descriptor on both systems; errors
// are the portable codes the engine prints, a link at the name link_refused_error().
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace brisol::platform::durable_append_system {

// Why a log could not be appended to, whether it had been opened, and how much of the bytes
// may be in it: some (a write began) or all (the failure came after the write).
struct AppendFailure {
  std::error_code error;
  bool opened = false;
  bool wrote_some = false;
  bool wrote_all = false;
};

// Opens a log for appending, creating it when missing (`created` tells), never through a link: a
// log that is a link (dangling or not) could lead the append to a file outside the vault. A line
// log (`own_line`) is also opened for reading its last byte.
std::expected<int, AppendFailure> open_log(const std::filesystem::path& path, bool own_line,
                                           bool& created);

// Opens the file at `path` for flushing it.
std::expected<int, std::error_code> open_for_flush(const std::filesystem::path& path);

// Takes and lets go of the lock every line appender holds while it appends.
std::error_code lock_lines(int fd);
void unlock_lines(int fd);

// The byte at `offset`; nothing when it cannot be read.
std::optional<char> byte_at(int fd, std::uint64_t offset);

// Writes all the bytes to the end of the open log. On failure `wrote_some` tells whether any of
// them may be in the file.
std::error_code write_bytes(int fd, std::string_view bytes, bool& wrote_some);

// Flushes the open file to the device.
std::error_code flush_file(int fd);

// Closes the descriptor (letting go of its lock); the error of a failed close.
std::error_code close_file(int fd);

// Flushes a folder's entries (a new file's name) to the device, where the system needs it. Best
// effort: some file systems refuse to flush folders.
void flush_folder(const std::filesystem::path& folder);

}  // namespace brisol::platform::durable_append_system
