/*
 * Tests whether file times lie before a moment less the granularity.
 */
#include "platform/file_read.hpp"

#include <chrono>

#include "platform/platform.hpp"

namespace brisol::platform {

bool settled_before(const FileStamps& stamps, std::int64_t moment_ns) {
  const std::int64_t limit = moment_ns - kFileTimeGranularityNs;
  // At moment 5 s the limit is 4 s: a stamp of exactly 4 s is not settled yet.
  return stamps.modified_ns < limit && stamps.changed_ns < limit;
}

bool settled_by_now(std::int64_t newest_ns) {
  const std::int64_t now_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now().time_since_epoch()).count();
  return newest_ns < now_ns - kFileTimeGranularityNs;
}

}  // namespace brisol::platform
