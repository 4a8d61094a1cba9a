/*
 * Dates a hand edit by converting the file's nanosecond modification stamp to the system clock,
 * capping it at `now` and formatting it as UTC.
 */
#include "journal/edit_time.hpp"

#include <algorithm>

#include "journal/journal.hpp"

namespace brisol::journal {

std::string hand_edit_ts(const platform::FileStamps& stamps,
                         std::chrono::system_clock::time_point now) {
  const auto at = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(stamps.modified_ns)));
  return format_utc_timestamp(std::min(at, now));
}

}  // namespace brisol::journal
