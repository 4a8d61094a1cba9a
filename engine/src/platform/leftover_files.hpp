// What it takes to tell a temporary file a killed process left behind from one a running process
// is writing: whether the process its name carries still runs, and the file's own kind and
// times, looked at without following a link.
#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/file_read.hpp"
#include "platform/look.hpp"

namespace brisol::platform {

// Whether a process with this id runs on this machine now. One the system will not tell about
// (another user's, where asking is refused) counts as running; an id no process can have does
// not.
bool process_running(std::int64_t process_id);

// The stamps of the regular file at `path` itself: absent when it is a link (never followed), a
// folder or anything else, or is not there; cannot tell when the look fails.
Look<FileStamps> own_regular_file_stamps(const std::filesystem::path& path);

}  // namespace brisol::platform
