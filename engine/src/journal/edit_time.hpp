// The time a change made to a note outside the engine is journaled at, by every pass that dates
// one (the planning run's hand-edit pass, sync's conflict with a pulled write).
#pragma once

#include <chrono>
#include <string>

#include "platform/file_read.hpp"

namespace brisol::journal {

// The note file's modification time as a canonical timestamp, but never later than `now`: a file
// stamped in the future must not make later writes look older than the edit.
std::string hand_edit_ts(const platform::FileStamps& stamps,
                         std::chrono::system_clock::time_point now);

}  // namespace brisol::journal
