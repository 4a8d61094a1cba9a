// The zone walk both builds answer (zone_walk_probe on Linux, platform_probe zone-walk on
// Windows): one question a line on standard input, one answer a line on standard output.
//   ZONE u SECONDS   an instant (seconds since 1970, UTC) -> the offset in force, in seconds
//   ZONE l SECONDS   a wall-clock time (the same count)  -> "unique OFFSET", or "nonexistent" or
//                    "ambiguous" with the offsets before and after the change
// A zone the database lacks answers "unknown". The engine's own conversions (text/zone_time)
// answer, so both builds' answers and Python's zoneinfo can be set side by side.
#pragma once

#include <date/tz.h>

#include <chrono>
#include <iostream>
#include <sstream>
#include <string>

#include "text/dates.hpp"
#include "text/zone_time.hpp"

namespace brisol::zone_walk {

inline std::string answer(const std::string& line) {
  std::istringstream in(line);
  std::string zone_name, kind;
  long long seconds = 0;
  if (!(in >> zone_name >> kind >> seconds)) return "bad question";
  const date::time_zone* zone = find_time_zone(zone_name);
  if (zone == nullptr) return "unknown";
  if (kind == "u") {
    const date::sys_seconds instant{std::chrono::seconds{seconds}};
    const date::sys_info info = zone_info(zone, instant);
    // The wall-clock time read forward must carry the same offset.
    const auto local = local_time_in(zone, instant).time_since_epoch();
    if (local != instant.time_since_epoch() + info.offset) return "inconsistent";
    return std::to_string(info.offset.count());
  }
  if (kind == "l") {
    const date::local_seconds local{std::chrono::seconds{seconds}};
    const date::local_info info = zone_info(zone, local);
    if (info.result == date::local_info::unique)
      return "unique " + std::to_string(info.first.offset.count());
    const bool gap = info.result == date::local_info::nonexistent;
    return std::string(gap ? "nonexistent " : "ambiguous ") +
           std::to_string(info.first.offset.count()) + " " +
           std::to_string(info.second.offset.count());
  }
  return "bad question";
}

inline int run(std::istream& in, std::ostream& out) {
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out << answer(line) << '\n';
  }
  out.flush();
  return 0;
}

}  // namespace brisol::zone_walk
