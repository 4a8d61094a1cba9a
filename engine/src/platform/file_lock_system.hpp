// The system calls behind file_lock.cpp, one form per system (file_lock_linux.cpp,
// file_lock_windows.cpp). The lock is held by a C runtime descriptor on both systems.
#pragma once

#include <expected>
#include <filesystem>

#include "platform/file_lock.hpp"

namespace brisol::platform::file_lock_system {

// Opens `path` as try_lock_file says and takes the exclusive lock, waiting for it or not: the
// descriptor that holds it.
std::expected<int, LockFailure> open_locked(const std::filesystem::path& path, bool wait);

// Closes the descriptor, which lets go of the lock.
void close_lock(int fd);

}  // namespace brisol::platform::file_lock_system
