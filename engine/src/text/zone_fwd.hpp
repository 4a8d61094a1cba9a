// The time-zone library's zone and local-time types declared without its definitions:
// for headers that only pass them along, so the many files that include those headers do not each
// parse the whole library. A file that converts times or asks a zone anything includes <date/tz.h>.
#pragma once

#include <chrono>

namespace date {
class time_zone;
struct local_t;
}  // namespace date

namespace brisol {
// The library's local_time<Duration> (the same type, spelled without its header).
template <class Duration>
using DateLocalTime = std::chrono::time_point<date::local_t, Duration>;
}  // namespace brisol
